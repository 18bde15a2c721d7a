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

// A playback that plays on past what the server keeps for a reader that is held up, and ends before the reader goes
// on, takes what the server kept with it: the rest of it is lost, and counted so.
TEST(ApplicationAudio, APlaybackThatEndsWhileTheReaderIsHeldUpMayHaveLostItsEnd) {
    PrivateSoundServer pulse;
    const auto clock = systemClock();
    const auto origin = clock->now();
    ApplicationAudio audio(SoundServer::connect(), std::nullopt, origin);
    const auto player = pulse.playAsApplication(tone(500, 8), "Player");
    ASSERT_TRUE(waitUntil([&] {
        audio.poll(clock->now());
        return audio.receivedEnd() > 0;
    }));
    const auto heard = audio.receivedEnd();
    stopThisProcessFor(12s);
    ASSERT_TRUE(player->exitStatus().has_value());
    ASSERT_TRUE(waitUntil([&] {
        audio.poll(clock->now());
        return audio.receivedEnd() > heard && audio.end() > framesIn(clock->now() - origin, rate) - rate;
    }));
    EXPECT_GT(audio.lostFrames(), 4 * rate);
}

// A program's playback is recorded from its first moment, also when the reader comes round to it late, as on a busy
// machine: what it plays before a stream of ours is open on it is never heard.
TEST(ApplicationAudio, APlaybackIsRecordedFromItsStartThoughTheReaderLooksLate) {
    PrivateSoundServer pulse;
    pulse.listen();
    const auto clock = systemClock();
    ApplicationAudio audio(SoundServer::connect(), std::nullopt, clock->now());
    audio.poll(clock->now());
    const auto player = pulse.playAsApplication(tone(500, 2) + silence(0.5), "Player");
    // The reader looks again only once half of the tone has played.
    ASSERT_TRUE(waitUntil([&] { return pulse.heard().secondsOf(500) > 1; }));

    Sound recorded{ApplicationAudio::format, {}};
    std::vector<float> block;
    const auto take = [&] {
        audio.poll(clock->now());
        const auto frames = audio.end() - recorded.frames();
        block.assign(static_cast<std::size_t>(frames * ApplicationAudio::format.channels), 0.0f);
        audio.takeInto(block);
        recorded.samples.insert(recorded.samples.end(), block.begin(), block.end());
    };
    ASSERT_TRUE(waitUntil([&] {
        take();
        return player->exitStatus().has_value();
    }));
    const auto played = audio.receivedEnd();
    ASSERT_TRUE(waitUntil([&] {
        take();
        return recorded.frames() >= played;
    }));
    EXPECT_NEAR(recorded.secondsOf(500), 2, 0.05);
}

} // namespace
} // namespace orvane::test
