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
// is measured by a hold-up well beyond it, and varies from one stream to the next and, by a fragment or so, from one
// hold-up of a stream to the next: holds of the same stream are tried, each from what the last one dropped, until one
// loses less than the jitter of a busy machine.
TEST(RecordStream, AHoldUpJustLongerThanTheServerKeepsLosesNothingUntold) {
    PrivateSoundServer pulse;
    const auto server = SoundServer::connect();
    const auto listed = outputs(*server);
    const auto speakers = std::ranges::find(listed, "speakers.monitor", &Output::monitor);
    ASSERT_NE(speakers, listed.end());
    const auto player = pulse.playAsApplication(tone(before, 600), "Player");
    RecordStream stream(server, *speakers, format);
    Sound read{format, {}};
    const auto take = [&] {
        stream.takeArrived();
        const auto block = stream.read();
        read.samples.insert(read.samples.end(), block.samples.begin(), block.samples.end());
    };
    // What the stream falls short of the clock by.
    const auto untold = [&] {
        return toSeconds(systemClock()->now() - *stream.heardSince()) - read.seconds() -
               static_cast<double>(stream.unreadFrames()) / format.sampleRate;
    };
    ASSERT_TRUE(waitUntil([&] {
        take();
        return read.seconds() > 1;
    }));
    // Returns how long it was held up, and how long the server dropped: what it counted, and what the stream fell
    // further short of the clock by, once it has read 3 s past the hold-up.
    const auto holdUp = [&](double seconds) {
        const auto lostBefore = stream.lostFrames();
        const auto untoldBefore = untold();
        const auto readBefore = read.samples.size();
        const auto heldUp =
            stopThisProcessWith(fmt::format("kill -STOP {{0}}; sleep {:.3f}; kill -CONT {{0}}", seconds));
        const auto until = framesIn(systemClock()->now() + 3s - *stream.heardSince(), format.sampleRate);
        EXPECT_TRUE(waitUntil([&] {
            take();
            std::this_thread::sleep_for(5ms);
            return read.frames() > until;
        }));
        const auto lost = stream.lostFrames() - lostBefore;
        if (lost > 0) {
            const Sound since{format,
                              {read.samples.begin() + static_cast<std::ptrdiff_t>(readBefore), read.samples.end()}};
            EXPECT_NEAR(longestSilence(since).first, lost, 2);
        }
        return std::tuple{toSeconds(heldUp), static_cast<double>(lost) / format.sampleRate, untold() - untoldBefore};
    };
    const auto [heldLong, droppedLong, untoldLong] = holdUp(16);
    ASSERT_GT(droppedLong, 2);
    // Each try holds it up for a little longer than the server kept the last time, or, where that dropped nothing,
    // for longer still: one that then drops too much measures what the server keeps for the next. A try on a busy
    // machine may seem to tell of far less kept than the long hold-up did, as when the reader falls behind again
    // after it: the next aims where the last did, and no try is shorter than what the server surely keeps.
    const double keptLong = heldLong - droppedLong - untoldLong;
    const double keptLeast = keptLong - 1;
    ASSERT_GT(keptLeast, 1) << keptLong << " s kept";
    double kept = keptLong;
    for (int tries = 0; tries < 10; ++tries) {
        const auto [heldUp, counted, untoldNow] = holdUp(kept + 0.18);
        const double dropped = counted + untoldNow;
        if (dropped >= 0.08 && dropped <= 0.28) {
            EXPECT_NEAR(untoldNow, 0, 0.03) << dropped << " s dropped";
            EXPECT_NEAR(counted, dropped, 0.03);
            return;
        }
        const double keptNow = dropped > 0.03 ? heldUp - dropped : heldUp + 0.22;
        if (keptNow >= keptLeast)
            kept = keptNow;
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
