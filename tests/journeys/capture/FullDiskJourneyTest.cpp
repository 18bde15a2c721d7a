#include "CaptureJourney.h"
#include "support/platform/SmallDisk.h"

namespace orvane::test {
namespace {

using enum CaptureStatus;

// The library on a disk of its own, which fills between two readings of its free space: the watch on free space
// reads a figure of the test's, which allows the start.
class FullDiskJourney : public CaptureJourney {
protected:
    FullDiskJourney() {
        app.services.captureSpace = CaptureSpace{[free = free] { return free->load(); }, 50ms};
    }

    std::string notice() { return app->notice.text().value_or(""); }

    const SmallDisk disk{app.home / "data/Orvane", "48m"};
    const std::shared_ptr<std::atomic<std::int64_t>> free =
        std::make_shared<std::atomic<std::int64_t>>(CaptureSpace::startMinimum);
};

TEST_F(FullDiskJourney, AFullDiskIsNamedAndTheSaveOnceThereIsRoomLeavesNoFailureBehind) {
    launch();
    const auto speaker = sound.playIntoMicrophone(tone(voice, 120));
    const auto caller = sound.playAsApplication(tone(call, 120), "Call");
    record(CaptureSourceMode::both, "Call");
    recordFor(2.5);
    disk.fill();
    waitFor(interrupted);
    EXPECT_TRUE(shows(window(), "磁盘空间不足，录音已停止，请点完成保存"));
    EXPECT_EQ(notice(), "磁盘空间不足，录音已停止，请点完成保存");
    const double heard = recorded();

    click(window(), "完成录音");
    waitFor(error);
    EXPECT_TRUE(shows(window(), "磁盘空间不足，未能保存；腾出空间后再点完成"));
    EXPECT_EQ(notice(), "磁盘空间不足，未能保存；腾出空间后再点完成");
    screenshot(window(), "capture-disk-full");

    disk.free();
    const auto item = finish();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::partial);
    EXPECT_GE(soundOf(*item).seconds(), heard - 0.05);
    EXPECT_EQ(notice(), "录音可能不完整，已保存可用音频。");
    EXPECT_TRUE(hides(window(), "未能保存"));
    EXPECT_TRUE(hides(window(), "保存失败"));
}

// The banner and the recording's panel read the same figure, as it falls.
TEST_F(FullDiskJourney, TheBannerAndThePanelGiveOneEstimateOfWhatIsLeft) {
    launch();
    record();
    recordFor(0.5);
    for (const int minutes : {13, 12}) {
        // A little over the whole minutes at 48 kHz mono, which the estimate rounds down.
        *free = CaptureSpace::reserve + (minutes * 60 + 10) * 192'000;
        const auto text = fmt::format("磁盘空间不足，约还能录 {} 分钟", minutes);
        EXPECT_TRUE(shows(window(), text));
        EXPECT_TRUE(waitUntil([&] { return notice() == text; })) << notice();
    }
    finish();
}

} // namespace
} // namespace orvane::test
