/*
 * Checks how audio gets from a microphone's taps to the recorder, and when it is turned away. An
 * input is attached first and yields a token; a tap offered with it is checked, converted if the
 * formats differ, and queued in blocks to be popped. An overflow or unusable audio ends the run
 * for good, whereas a lost input can be followed by another. The clock handling of the adapter and
 * the disk space limits are tested on their own.
 */
#include "local/capture/CaptureBufferQueue.h"

#include "local/capture/CaptureSpace.h"
#include "support/base/Testing.h"
#include "support/platform/TestAudio.h"

#include <cmath>

namespace orvane {
namespace {

using enum CaptureInterruption;
using Samples = std::vector<float>;

const CaptureFormat mono(48'000, 1);

class CaptureBufferQueueTest : public testing::Test {
protected:
    CaptureBufferQueue queue{Uuid::random()};
    CaptureBufferQueue::InputToken input = queue.attachInput(mono);
};

TEST_F(CaptureBufferQueueTest, HoldsTwoMinutesForALaggingDiskAndAnOverflowEndsTheRunButKeepsWhatIsQueued) {
    // A tenth of a second at 48,000 frames a second, so 1200 taps make 120 seconds.
    const Samples tap(4800);
    int taps = 0;
    for (; queue.hasRoomFor(4800); ++taps)
        ASSERT_TRUE(queue.offerInput(input, mono, tap));
    EXPECT_EQ(taps, 1200);
    EXPECT_FALSE(queue.offerInput(input, mono, Samples(1)));
    // The refused frame has already ended the run with an overflow, and a later interruption does
    // not replace the first reason.
    queue.interrupt(sleep, queue.generation());
    EXPECT_EQ(queue.interruption(), queueOverflow);
    // Each tap of 4800 frames is queued as blocks of 4096 and 704, hence two blocks for each of
    // the 1200 taps.
    EXPECT_EQ(queue.count(), 2400u);
    EXPECT_EQ(queue.pop()->frames(), 4096);
    EXPECT_EQ(queue.pop()->frames(), 704);
    // Two pops have made room for a whole tap, yet the ended run takes nothing more.
    EXPECT_FALSE(queue.offerInput(input, mono, Samples(1)));
    EXPECT_THROW(queue.attachInput(mono), Cancelled);
}

// Live text waits while more than half a second waits here, until the recorder has taken it down to a tenth of one, or
// the queue goes with its run.
TEST_F(CaptureBufferQueueTest, ClaimsTheProcessorWhileTheRecorderFallsBehind) {
    for (const bool drained : {true, false}) {
        std::optional<CaptureBufferQueue> run(std::in_place, Uuid::random());
        const auto device = run->attachInput(mono);
        // Five taps are 24,000 frames, exactly half a second, which is not yet too much. The sixth
        // goes over it.
        for (int tap = 0; tap < 5; ++tap)
            run->offerInput(device, mono, Samples(4800));
        EXPECT_FALSE(isProcessorClaimed());
        run->offerInput(device, mono, Samples(4800));
        EXPECT_TRUE(isProcessorClaimed());
        // Pops go on until 4800 frames are left, and the claim has to last until then. In the
        // second round nothing is popped, and destroying the queue gives the claim back.
        while (drained && run->queuedFrames() > 4800) {
            EXPECT_TRUE(isProcessorClaimed());
            run->pop();
        }
        if (!drained)
            run.reset();
        EXPECT_FALSE(isProcessorClaimed());
    }
}

TEST_F(CaptureBufferQueueTest, RefusesUnusableAudioWithOrWithoutConversion) {
    // The first device already has the queue's format; the second needs conversion. The refusals
    // are the same for both.
    for (const CaptureFormat device : {mono, CaptureFormat(44'100, 2)}) {
        for (const auto& [format, sample, reason] :
             {std::tuple{device, NAN, invalidSamples}, {CaptureFormat(16'000, 1), 0, formatChanged}}) {
            CaptureBufferQueue run(Uuid::random(), mono);
            EXPECT_FALSE(run.offerInput(run.attachInput(device), format, Samples{0, sample}));
            EXPECT_EQ(run.interruption(), reason);
            EXPECT_FALSE(run.pop());
        }
    }
}

TEST_F(CaptureBufferQueueTest, FollowsTheRouteAndIgnoresWhatIsStale) {
    // This interruption names another generation and is ignored; otherwise the offer after the new
    // input would fail.
    queue.interrupt(sleep, Uuid::random());
    queue.loseInput();
    EXPECT_FALSE(queue.offerInput(input, mono, Samples(1)));
    input = queue.attachInput(mono, "耳机");
    // Attaching alone does not change the route: it turns when the first audio of the new input is
    // accepted.
    EXPECT_EQ(queue.microphoneRoute(), MicrophoneRoute::unavailable());
    EXPECT_TRUE(queue.offerInput(input, mono, Samples(1)));
    EXPECT_EQ(queue.microphoneRoute(), MicrophoneRoute::switched("耳机"));
    queue.loseInput();
    queue.offerInput(queue.attachInput(mono), mono, Samples(1));
    EXPECT_EQ(queue.microphoneRoute(), MicrophoneRoute::selected());
    // The loss stays on record although the selected microphone is back.
    EXPECT_TRUE(queue.inputLost());
}

TEST(MicrophoneAdapter, ConvertsAndKeepsTimeUntilTheClockJumps) {
    MicrophoneAdapter adapter({44'100, 2}, mono);
    auto sound = test::tone(440, 1, {44'100, 2});
    // With the right channel silent, the amplitude checked below depends on how two channels are
    // mixed into one.
    for (std::size_t right = 1; right < sound.samples.size(); right += 2)
        sound.samples[right] = 0;
    test::Sound converted;
    std::int64_t anchor = 1000;
    // Expects each block to be stamped with the anchor plus the length of what came out before it,
    // to within a nanosecond.
    const auto emit = [&](std::int64_t time, std::span<const float> block) {
        EXPECT_NEAR(static_cast<double>(time - anchor), converted.seconds() * 1e9, 1);
        converted.samples.insert(converted.samples.end(), block.begin(), block.end());
        return true;
    };
    EXPECT_TRUE(adapter.convert(anchor, sound.samples, emit));
    // Four milliseconds late after one second of sound: the times go on from the count as if there
    // were no delay.
    EXPECT_TRUE(adapter.convert(anchor + 1'004'000'000, sound.samples, emit));
    EXPECT_NEAR(converted.seconds(), 2, 0.01);
    EXPECT_NEAR(converted.amplitudeAt(440), 0.25, 0.01);

    converted = {};
    // After two seconds of sound this is six milliseconds off the count, so the times start afresh
    // at the new anchor. The refusal of the first block makes the conversion return false.
    anchor += 2'006'000'000;
    EXPECT_FALSE(adapter.convert(anchor, sound.samples, [&](auto time, auto block) { return !emit(time, block); }));
}

TEST(CaptureSpace, WarnsInTheLastHalfHourAndStopsAtTheReserve) {
    using Status = CaptureSpace::Status;
    // At 192,000 bytes a second, a minute takes 11,520,000 bytes. The 200,000,000 above the
    // reserve last 17 full minutes, and 345,600,000 make the half hour at which the warning ends.
    const std::pair<std::optional<std::int64_t>, Status> cases[] = {{std::nullopt, {}},    {1'000'000'000, {0, true}},
                                                                    {1'000'000'001, {0}},  {1'200'000'000, {17}},
                                                                    {1'345'599'999, {29}}, {1'345'600'000, {}}};
    for (const auto& [available, status] : cases)
        EXPECT_EQ(CaptureSpace::status(available, mono.bytesPerSecond()), status) << available.value_or(-1);
    EXPECT_GT(CaptureSpace::volume(std::filesystem::temp_directory_path()).available(), 0);
    // A volume that cannot be measured does not prevent a start.
    EXPECT_TRUE(CaptureSpace::volume("/no/such/folder").allowsStart());
}

} // namespace
} // namespace orvane
