#include "platform/sound/ApplicationAudio.h"

#include "platform/process/ChildProcess.h"
#include "support/base/Testing.h"
#include "support/platform/PrivateSoundServer.h"

#include <unistd.h>

namespace orvane::test {
namespace {

constexpr int rate = ApplicationAudio::format.sampleRate;

// Stops this whole process for `pause`, as a debugger or a desktop that hangs does, and returns once it goes on.
void stopThisProcessFor(std::chrono::seconds pause) {
    const auto script = fmt::format("sleep 0.5; kill -STOP {0}; sleep {1}; kill -CONT {0}", getpid(), pause.count());
    ASSERT_EQ(std::system(fmt::format("/bin/sh -c '{}'", script).c_str()), 0);
}

// One program stops playing and the next begins while the reader is held up, as when a meeting's voices come one
// after another: the next is followed only once the reader goes on, and what it played until then is lost. A playback
// that ends meanwhile loses nothing: the server keeps its last seconds for the reader.
TEST(ApplicationAudio, WhatAPlaybackPlaysWhileTheReaderIsHeldUpBeforeItIsFollowedIsLost) {
    PrivateSoundServer pulse;
    const TemporaryFolder folder;
    const auto clock = systemClock();
    const auto origin = clock->now();
    ApplicationAudio audio(SoundServer::connect(), std::nullopt, origin);
    const auto first = pulse.playAsApplication(tone(500, 1), "Player");
    const auto later = writeSound(folder / "later.wav", tone(500, 20));
    ASSERT_TRUE(waitUntil([&] {
        audio.poll(clock->now());
        return audio.receivedEnd() > 0;
    }));
    const ChildProcess next({"/bin/sh", "-c", "sleep 4; exec paplay --device=speakers " + later.native()});
    stopThisProcessFor(10s);
    const auto resumed = framesIn(clock->now() - origin, rate);
    ASSERT_TRUE(waitUntil([&] {
        audio.poll(clock->now());
        return audio.receivedEnd() > resumed;
    }));
    EXPECT_GT(audio.lostFrames(), 5 * rate);
}

// After a hold-up what the server kept arrives at once. It waits in the stream and is read as the track is taken, so
// that the track holds only the next moments of it, however long the hold-up was; and all of it is there, in order.
TEST(ApplicationAudio, TheBacklogOfAHoldUpIsReadIntoTheTrackAsItIsTaken) {
    PrivateSoundServer pulse;
    const auto clock = systemClock();
    const auto origin = clock->now();
    ApplicationAudio audio(SoundServer::connect(), std::nullopt, origin);
    const auto player = pulse.playAsApplication(tone(500, 30), "Player");
    ASSERT_TRUE(waitUntil([&] {
        audio.poll(clock->now());
        return audio.receivedEnd() > 0;
    }));
    stopThisProcessFor(8s);
    const auto resumed = framesIn(clock->now() - origin, rate);
    ASSERT_TRUE(waitUntil([&] {
        audio.poll(clock->now());
        return audio.receivedEnd() > resumed;
    }));
    EXPECT_LT(audio.end(), 2 * rate);
    EXPECT_GT(audio.arrivedEnd(), 8 * rate);

    std::vector<float> block(2048 * ApplicationAudio::format.channels);
    std::int64_t taken = 0;
    std::optional<std::int64_t> firstHeard;
    std::int64_t silentAfterwards = 0;
    while (taken + 2048 <= resumed) {
        audio.takeInto(block);
        const bool heard = std::ranges::any_of(block, [](float sample) { return std::abs(sample) > 0.01f; });
        firstHeard = firstHeard ? firstHeard : heard ? std::optional(taken) : std::nullopt;
        silentAfterwards += firstHeard && !heard ? 1 : 0;
        taken += 2048;
        ASSERT_LT(audio.end() - taken, 2 * rate);
    }
    EXPECT_TRUE(firstHeard.has_value());
    EXPECT_EQ(silentAfterwards, 0);
    EXPECT_EQ(audio.lostFrames(), 0);
}

} // namespace
} // namespace orvane::test
