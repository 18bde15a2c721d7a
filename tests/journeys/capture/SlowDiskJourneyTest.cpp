#include "CaptureJourney.h"
#include "support/platform/FailingDisk.h"

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// The library on a disk that slows to a crawl under a recording of both sources, for longer than the recording can
// hold in memory and leave with its sources, and then writes a few times faster than the recording needs.
class SlowDiskJourney : public CaptureJourney {
protected:
    static constexpr auto dropping = "磁盘繁忙，内存已满，部分录音正在丢失";
    static constexpr double crawl = 64e3;
    static constexpr double recovered = 4e6;

    ~SlowDiskJourney() override {
        application.reset();
        app.quit();
    }

    // Waits until `done`, noting meanwhile when the window first says that audio is lost. A disk that crawls fills
    // the memory only after some minutes.
    void watchUntil(const std::function<bool()>& done) {
        const auto look = [&] {
            if (!droppingFrom && app->notice.text() == dropping)
                droppingFrom = Clock::now();
            return done();
        };
        ASSERT_TRUE(waitUntil(look) || waitUntil(look) || waitUntil(look)) << visibleText(window());
    }

    const FailingDisk disk{app.home / "data/Orvane"};
    std::optional<Clock::time_point> droppingFrom;
};

// While a source's memory is full the window says at once that audio is lost, and what is lost is only what came while
// there was no room: once the disk keeps up again, every block that fits is taken.
TEST_F(SlowDiskJourney, WhileAudioIsDroppedTheWindowSaysSoAndNoMoreIsLost) {
    launch();
    const auto speaker = sound.playIntoMicrophone(tone(voice, 400));
    const auto caller = sound.playAsApplication(tone(call, 400), "Call");
    record(CaptureSourceMode::both, "Call");
    recordFor(2);

    disk.setPace(crawl);
    watchUntil([&] { return droppingFrom && Clock::now() - *droppingFrom > 10s; });
    disk.setPace(recovered);
    const auto keptUp = Clock::now();
    watchUntil([&] { return app->notice.text() != dropping; });
    EXPECT_TRUE(hides(window(), dropping));
    recordFor(2);
    disk.fullSpeed();
    const auto item = finish();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::partial);

    // Nothing was lost before the window said so; a write at the crawl may still hold the disk for two seconds once
    // it is fast again. A source's track holds only the audio that was kept, which its spans place in the recording.
    const double overflow = std::chrono::duration<double>(keptUp - *droppingFrom).count() + 3;
    const double recorded = item->local.metadata.value().duration();
    for (const auto [role, frequency] :
         {std::pair{CaptureSourceRole::microphone, voice}, {CaptureSourceRole::system, call}}) {
        const double lost = recorded - soundOf(*item, role).secondsOf(frequency);
        EXPECT_GT(lost, 5) << rawValue(role);
        EXPECT_LT(lost, overflow) << rawValue(role);
    }
}

// With one source a full memory ends the recording once the disk has what waits in it, and until then the window says
// that audio is lost.
class SlowDiskUnderOneSource : public SlowDiskJourney, public testing::WithParamInterface<CaptureSourceMode> {};

TEST_P(SlowDiskUnderOneSource, TheWindowSaysAtOnceThatAudioIsLost) {
    launch();
    const auto speaker = sound.playIntoMicrophone(tone(voice, 400));
    const auto caller = sound.playAsApplication(tone(call, 400), "Call");
    record(GetParam(), "Call");
    recordFor(2);

    // Slower still, so that the memory fills sooner.
    disk.setPace(crawl / 8);
    watchUntil([&] { return droppingFrom.has_value(); });
    EXPECT_EQ(controller().snapshot().status, CaptureStatus::recording);
    disk.setPace(recovered);
    waitFor(CaptureStatus::interrupted);
    EXPECT_EQ(controller().snapshot().interruption, CaptureInterruption::queueOverflow);
    disk.fullSpeed();
    EXPECT_EQ(finish()->local.captureKind, CaptureSaveKind::partial);
}

INSTANTIATE_TEST_SUITE_P(Sources, SlowDiskUnderOneSource,
                         testing::Values(CaptureSourceMode::microphone, CaptureSourceMode::system),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

} // namespace
} // namespace orvane::test
