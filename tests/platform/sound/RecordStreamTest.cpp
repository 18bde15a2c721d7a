#include "platform/sound/RecordStream.h"

#include "platform/sound/ClockedInput.h"
#include "platform/sound/SoundDevices.h"
#include "support/base/Testing.h"
#include "support/platform/PrivateSoundServer.h"
#include "support/platform/ProcessHoldUp.h"

#include <csignal>
#include <thread>

namespace orvane::test {
namespace {

constexpr AudioFormat format{48'000, 2};
constexpr double before = 500;
constexpr double after = 1300;

// The longest run of silence after the first sound, and the frame after it.
std::pair<std::int64_t, std::int64_t> longestSilence(const Sound& sound) {
    std::pair<std::int64_t, std::int64_t> longest{0, 0};
    std::int64_t run = 0;
    bool heard = false;
    for (std::int64_t frame = 0; frame < sound.frames(); ++frame) {
        const bool silent = sound.samples[static_cast<std::size_t>(frame * sound.format.channels)] == 0.0f;
        heard = heard || !silent;
        run = silent && heard ? run + 1 : 0;
        if (run > longest.first)
            longest = {run, frame + 1};
    }
    return longest;
}

// A reader held up for longer than the server keeps a stream's audio takes all that arrives as soon as it goes on, as
// the reader of a program's playback does: the silence for what the server dropped still goes before all the audio
// heard after the hold-up. The room plays one tone until just before the reader goes on and another from then, which
// lies whole after the silence; and the silence is as long as the loss counted.
TEST(RecordStream, TheSilenceForWhatTheServerDroppedGoesBeforeAllTheAudioHeardAfterAHoldUp) {
    PrivateSoundServer pulse;
    const auto server = SoundServer::connect();
    RecordStream stream(server, *findMicrophone(*server), format);
    Sound read{format, {}};
    const auto take = [&] {
        stream.takeArrived();
        const auto block = stream.read();
        read.samples.insert(read.samples.end(), block.samples.begin(), block.samples.end());
    };
    // The server keeps 13 s of this stream.
    constexpr auto stop = 18s;
    const auto goesOn = 1.0 + static_cast<double>(stop.count());
    const auto room = pulse.playIntoMicrophone(tone(before, goesOn - 0.3) + tone(after, 4) + tone(before, 10));
    ASSERT_TRUE(waitUntil([&] {
        take();
        return read.seconds() > 1;
    }));
    stopThisProcessFor(stop);
    const auto until = framesIn(systemClock()->now() + 3s - *stream.heardSince(), format.sampleRate);
    ASSERT_TRUE(waitUntil([&] {
        take();
        std::this_thread::sleep_for(5ms);
        return read.frames() > until;
    }));

    ASSERT_GT(stream.lostFrames(), 3 * format.sampleRate);
    const auto [silent, silenceEnds] = longestSilence(read);
    EXPECT_NEAR(silent, stream.lostFrames(), 2);
    const auto heard = read.spanOf(after);
    ASSERT_TRUE(heard);
    EXPECT_GT(read.secondsOf(after), 1);
    // Whole: a busy machine may put pauses into it, but not the hold-up.
    EXPECT_LT(heard->second - heard->first, read.secondsOf(after) + 1) << "from " << heard->first;
    EXPECT_GE(heard->first, static_cast<double>(silenceEnds) / format.sampleRate - 0.01);
}

// An output's monitor, as the whole system is read, held up for just longer than the server keeps: the little that it
// dropped is counted and its silence goes in its place, so that the stream keeps to the clock. What the server keeps
// is measured by a hold-up well beyond it, and varies a little from one stream to the next: holds are tried until one
// loses less than the jitter of a busy machine.
TEST(RecordStream, AHoldUpJustLongerThanTheServerKeepsLosesNothingUntold) {
    PrivateSoundServer pulse;
    const auto server = SoundServer::connect();
    const auto listed = outputs(*server);
    const auto speakers = std::ranges::find(listed, "speakers.monitor", &Output::monitor);
    ASSERT_NE(speakers, listed.end());
    const auto player = pulse.playAsApplication(tone(before, 600), "Player");
    // Returns how long it was held up, and how long the server dropped: what it counted, and what the stream falls
    // short of the clock by, once it has read 3 s past the hold-up.
    const auto holdUp = [&](double seconds) {
        RecordStream stream(server, *speakers, format);
        Sound read{format, {}};
        const auto take = [&] {
            stream.takeArrived();
            const auto block = stream.read();
            read.samples.insert(read.samples.end(), block.samples.begin(), block.samples.end());
        };
        EXPECT_TRUE(waitUntil([&] {
            take();
            return read.seconds() > 1;
        }));
        const auto heldUp =
            stopThisProcessWith(fmt::format("kill -STOP {{0}}; sleep {:.3f}; kill -CONT {{0}}", seconds));
        const auto until = framesIn(systemClock()->now() + 3s - *stream.heardSince(), format.sampleRate);
        EXPECT_TRUE(waitUntil([&] {
            take();
            std::this_thread::sleep_for(5ms);
            return read.frames() > until;
        }));
        const double counted = static_cast<double>(stream.lostFrames()) / format.sampleRate;
        const double untold = toSeconds(systemClock()->now() - *stream.heardSince()) - read.seconds() -
                              static_cast<double>(stream.unreadFrames()) / format.sampleRate;
        if (counted > 0)
            EXPECT_NEAR(longestSilence(read).first, stream.lostFrames(), 2);
        return std::tuple{toSeconds(heldUp), counted, untold};
    };
    const auto [heldLong, droppedLong, untoldLong] = holdUp(16);
    ASSERT_GT(droppedLong, 2);
    double kept = heldLong - droppedLong - untoldLong;
    // A loaded machine wakes the process later than asked, by up to half a second, and the server keeps a little more
    // or less each time: each try aims again from what the last one kept.
    for (int tries = 0; tries < 8; ++tries) {
        const auto [heldUp, counted, untold] = holdUp(kept + 0.15);
        const double dropped = counted + untold;
        kept = heldUp - dropped;
        if (dropped < 0.08 || dropped > 0.28)
            continue;
        EXPECT_NEAR(untold, 0, 0.03) << dropped << " s dropped";
        EXPECT_NEAR(counted, dropped, 0.03);
        return;
    }
    FAIL() << "no hold-up lost between 0.08 and 0.28 s";
}

// A reader that ends while the audio after a hold-up waits for a gap to be told, as when a program's playback goes
// just then, takes all that has arrived, none of it left behind in the stream. The server stops as the reader goes on,
// so that the audio of the moment that would tell the gap cannot come.
TEST(RecordStream, AReaderThatEndsWhileAudioWaitsForAGapToBeToldTakesAllThatArrived) {
    PrivateSoundServer pulse;
    const auto server = SoundServer::connect();
    const auto clock = systemClock();
    ClockedInput input(std::make_unique<RecordStream>(server, *findMicrophone(*server), format), clock->now(), 0);
    const auto room = pulse.playIntoMicrophone(tone(before, 30));
    ASSERT_TRUE(waitUntil([&] {
        input.poll(clock->now());
        return input.receivedEnd() > format.sampleRate;
    }));
    const auto heard = input.receivedEnd();
    const ScopeExit serverGoesOn([&] { ::kill(pulse.processID(), SIGCONT); });
    stopThisProcessWith(
        fmt::format("sleep 0.5; kill -STOP {{0}}; sleep 18; kill -STOP {0}; kill -CONT {{0}}", pulse.processID()));
    ASSERT_TRUE(waitUntil([&] {
        input.poll(clock->now());
        return input.receivedEnd() > heard;
    }));
    const auto arrived = input.receivedEnd();
    input.close();
    EXPECT_GE(input.track().end(), arrived);
}

} // namespace
} // namespace orvane::test
