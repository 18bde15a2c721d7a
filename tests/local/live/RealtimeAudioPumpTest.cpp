#include "local/live/RealtimeAudioPump.h"

#include "local/live/RealtimePCMConverter.h"
#include "platform/process/ThreadPriority.h"
#include "support/base/BusyProcessor.h"
#include "support/base/ManualClock.h"
#include "support/local/CaptureFixture.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <future>
#include <latch>
#include <thread>

namespace orvane {
namespace {

using namespace test;
using Gap = RealtimeGapReason;
using testing::ElementsAre;

const CaptureFormat mono(16'000, 1);

CapturePacket quiet(std::size_t frames, const CaptureFormat& format = mono) {
    return {format, std::vector<float>(frames * format.channels())};
}

bool feed(RealtimeCaptureTee& tee, const Sound& sound) {
    tee.configure(CaptureFormat(sound.format.sampleRate, sound.format.channels));
    return std::ranges::all_of(packetsOf(sound), [&](const CapturePacket& packet) {
        return tee.offer(packet, tee.snapshot().acceptedSourceFrames);
    });
}

TEST(RealtimeCaptureTeeTest, KeepsTheFirstTroubleAndRefusesFromThenOn) {
    const std::vector<std::pair<Gap, std::function<void(RealtimeCaptureTee&)>>> cases{
        {Gap::format, [](auto& tee) { tee.configure({48'000, 1}); }},
        {Gap::format, [](auto& tee) { tee.offer(quiet(10, {16'000, 2}), 100); }},
        {Gap::discontinuity, [](auto& tee) { tee.offer(quiet(10), 101); }},
        {Gap::overflow, [](auto& tee) { tee.offer(quiet(10), 100) && tee.offer(quiet(10), 110); }},
    };
    for (const auto& [gap, trouble] : cases) {
        RealtimeCaptureTee tee(2);
        tee.configure(mono);
        ASSERT_TRUE(tee.offer(quiet(100), 0));
        trouble(tee);
        tee.interrupt(Gap::cancelled);
        EXPECT_EQ(tee.snapshot().gap, gap);
        EXPECT_TRUE(tee.pop());
        EXPECT_FALSE(tee.offer(quiet(10), tee.snapshot().acceptedSourceFrames));
    }
}

TEST(RealtimeCaptureTeeTest, HoldsSixSeconds) {
    RealtimeCaptureTee tee;
    ASSERT_TRUE(feed(tee, silence(6)));
    const auto room = static_cast<std::size_t>(tee.pop()->frames());
    EXPECT_TRUE(tee.offer(quiet(room, {}), 288'000));
    EXPECT_EQ(tee.snapshot().queuedSourceFrames, 288'000);
    EXPECT_FALSE(tee.offer(quiet(1, {}), tee.snapshot().acceptedSourceFrames));
    EXPECT_EQ(tee.snapshot().gap, Gap::overflow);
}

// Beside a busy machine, a consumer that gives way falls behind by what came while it had no processor: that is no
// backlog, and the tee holds it on top of its six seconds. What came while the consumer could run still counts.
TEST(RealtimeCaptureTeeTest, HoldsWhatCameWhileItsConsumerWaitedForAProcessorOnTopOfItsSixSeconds) {
    RealtimeCaptureTee tee;
    const int processor = sched_getcpu();
    const std::jthread busy([&](const std::stop_token& stop) {
        ASSERT_TRUE(runOnlyOn(processor));
        while (!stop.stop_requested()) {
        }
    });
    std::promise<ProcessorWait> woken;
    const std::jthread consumer([&](const std::stop_token& stop) {
        ASSERT_TRUE(runOnlyOn(processor));
        giveWayOnThisThread();
        tee.waitForInput(stop);
        woken.set_value(ProcessorWait::ofThisThread());
        // Ready to take the packets, but seldom given a processor to do so.
        while (!stop.stop_requested()) {
        }
    });
    ASSERT_TRUE(feed(tee, silence(6)));
    const auto wait = woken.get_future().get();
    const auto waitedBefore = wait.total();
    ASSERT_TRUE(waitUntil([&] { return wait.total() - waitedBefore > 1s; }));
    EXPECT_TRUE(feed(tee, silence(0.5)));
    EXPECT_EQ(tee.snapshot().gap, std::nullopt);
    EXPECT_FALSE(feed(tee, silence(60)));
    EXPECT_EQ(tee.snapshot().gap, Gap::overflow);
}

// Two producers at once: the stream ends as soon as one finds the other inside offer(), and never waits for it.
TEST(RealtimeCaptureTeeTest, ASecondProducerEndsTheStreamWithContention) {
    const CapturePacket frame = quiet(1);
    bool contended = false;
    for (int round = 0; round < 10'000 && !contended; ++round) {
        RealtimeCaptureTee tee;
        tee.configure(mono);
        std::latch start(2);
        const auto produce = [&] {
            start.arrive_and_wait();
            while (tee.offer(frame, tee.snapshot().acceptedSourceFrames)) {
            }
        };
        {
            const std::jthread other(produce);
            produce();
        }
        const auto gap = tee.snapshot().gap;
        ASSERT_THAT(gap, testing::AnyOf(Gap::contention, Gap::discontinuity, Gap::overflow));
        contended = gap == Gap::contention;
    }
    EXPECT_TRUE(contended);
}

TEST(RealtimeCaptureTeeTest, HandsOverEveryPacketWhileTheConsumerReadsAtTheSameTime) {
    constexpr int packets = 20'000;
    RealtimeCaptureTee tee(8);
    tee.configure(mono);
    std::int64_t popped = 0;
    {
        const std::jthread consumer([&](const std::stop_token& stop) {
            for (tee.waitForInput(stop); !tee.snapshot().gap; tee.waitForInput(stop)) {
                while (const auto packet = tee.pop())
                    popped += packet->frames();
                if (tee.snapshot().ended && tee.snapshot().queuedPackets == 0)
                    return;
            }
        });
        for (int sent = 0; sent < packets;)
            if (tee.snapshot().queuedPackets < 8)
                ASSERT_TRUE(tee.offer(quiet(10), std::int64_t{10} * sent++));
        tee.finish();
    }
    EXPECT_EQ(tee.snapshot().gap, std::nullopt);
    EXPECT_EQ(popped, std::int64_t{10} * packets);
    EXPECT_EQ(tee.snapshot().queuedSourceFrames, 0);
}

TEST(RealtimeCaptureTeeTest, ClampsItsSlotCountAndRefusesBeforeItHasAFormat) {
    for (const auto& [slots, held] : {std::pair(0, 1), std::pair(-5, 1), std::pair(3, 3), std::pair(10'000, 4096)}) {
        RealtimeCaptureTee tee(slots);
        tee.configure(mono);
        for (int packet = 0; packet < held; ++packet)
            ASSERT_TRUE(tee.offer(quiet(10), tee.snapshot().acceptedSourceFrames));
        EXPECT_FALSE(tee.offer(quiet(10), tee.snapshot().acceptedSourceFrames));
        EXPECT_EQ(tee.snapshot().gap, Gap::overflow);
    }
    RealtimeCaptureTee tee;
    EXPECT_FALSE(tee.offer(quiet(10), 0));
    EXPECT_EQ(tee.snapshot().gap, Gap::format);
}

TEST(RealtimeCaptureTeeTest, AfterTheEndRefusesAndRecordsNothing) {
    RealtimeCaptureTee tee;
    tee.configure(mono);
    ASSERT_TRUE(tee.offer(quiet(10), 0));
    tee.finish();
    EXPECT_FALSE(tee.offer(quiet(10), 10));
    const auto snapshot = tee.snapshot();
    EXPECT_TRUE(snapshot.ended);
    EXPECT_EQ(snapshot.gap, std::nullopt);
    EXPECT_EQ(snapshot.queuedPackets, 1u);
    EXPECT_TRUE(tee.pop());
}

// A gap of the recording is news for half a minute of the user's time after the latest one, however much audio arrives
// meanwhile: what a long stall kept comes all at once after it.
TEST(RealtimeCaptureTeeTest, ASourceGapIsRecentForHalfAMinuteAfterTheLatestOne) {
    const auto clock = std::make_shared<ManualClock>();
    RealtimeCaptureTee tee(RealtimeCaptureTee::maximumSlots, RealtimeBacklog::skips, clock);
    tee.configure(mono);
    const auto play = [&](int tenths) {
        for (; tenths > 0; --tenths)
            tee.offer(quiet(1600), tee.snapshot().acceptedSourceFrames);
    };
    play(50);
    EXPECT_FALSE(tee.hasRecentSourceGap());
    for (int gap = 0; gap < 2; ++gap) {
        tee.markSourceGap();
        play(450);
        clock->advance(29900ms);
        EXPECT_TRUE(tee.hasRecentSourceGap()) << gap;
        clock->advance(100ms);
        EXPECT_FALSE(tee.hasRecentSourceGap()) << gap;
        EXPECT_TRUE(tee.hasSourceGap());
    }
}

// A run on the device that has fallen behind goes on with what follows, and says that it skipped.
TEST(RealtimeCaptureTeeTest, ATeeThatSkipsItsBacklogRefusesWhatFindsNoRoomAndTakesWhatFollows) {
    RealtimeCaptureTee tee(2, RealtimeBacklog::skips);
    tee.configure(mono);
    RealtimePCMConverter converter(tee, false);
    ASSERT_TRUE(tee.offer(quiet(1600), 0));
    ASSERT_TRUE(tee.offer(quiet(1600), 1600));
    EXPECT_FALSE(tee.offer(quiet(1600), 3200));
    EXPECT_EQ(tee.snapshot().gap, std::nullopt);
    // The recording has no gap there.
    EXPECT_FALSE(tee.hasSourceGap());

    EXPECT_EQ(converter.nextPacket().value_or("").size(), RealtimeAudio::packetBytes);
    ASSERT_TRUE(tee.offer(quiet(1600), 4800));
    EXPECT_EQ(tee.snapshot().acceptedSourceFrames, 6400);
    EXPECT_EQ(tee.snapshot().queuedSourceFrames, 3200);
    EXPECT_EQ(converter.nextPacket().value_or("").size(), RealtimeAudio::packetBytes);
    EXPECT_EQ(converter.takeSkippedFrames(), 0);
    EXPECT_EQ(converter.nextPacket().value_or("").size(), RealtimeAudio::packetBytes);
    EXPECT_EQ(converter.takeSkippedFrames(), 1600);
    EXPECT_EQ(converter.sourceFrames(), 6400);
    // Skipping is for a full queue alone: a packet out of place still ends the stream.
    EXPECT_FALSE(tee.offer(quiet(1600), 6401));
    EXPECT_EQ(tee.snapshot().gap, Gap::discontinuity);
}

// What a full tee refuses at the very end is counted too, so the stream is as long as the recording.
TEST(RealtimeCaptureTeeTest, ATeeThatSkipsCountsTheLastPacketsThatItRefused) {
    RealtimeCaptureTee tee(2, RealtimeBacklog::skips);
    tee.configure(mono);
    RealtimePCMConverter converter(tee, false);
    ASSERT_TRUE(tee.offer(quiet(1600), 0));
    ASSERT_TRUE(tee.offer(quiet(1600), 1600));
    EXPECT_FALSE(tee.offer(quiet(1601), 3200));
    tee.finish();
    EXPECT_EQ(converter.nextPacket().value_or("").size(), RealtimeAudio::packetBytes);
    EXPECT_EQ(converter.nextPacket().value_or("").size(), RealtimeAudio::packetBytes);
    EXPECT_FALSE(converter.nextPacket());
    EXPECT_TRUE(converter.ended());
    EXPECT_EQ(converter.sourceFrames(), 4801);
    EXPECT_EQ(converter.takeSkippedFrames(), 1601);
}

TEST(RealtimePCMConverterTest, KeepsTheLouderChannelAndClips) {
    RealtimeCaptureTee tee;
    feed(tee, {{16'000, 2}, {0.5f, -0.5f, -0.25f, 0.75f, 0, 0, 1.5f, 0, 0.1f, -1}});
    tee.finish();
    RealtimePCMConverter converter(tee, false);
    const auto packet = converter.nextPacket().value();
    std::vector<std::int16_t> samples(packet.size() / 2);
    std::memcpy(samples.data(), packet.data(), packet.size());
    EXPECT_THAT(samples, ElementsAre(16'384, 24'575, 0, 32'767, -32'767));
    EXPECT_TRUE(converter.ended());
}

TEST(RealtimePCMConverterTest, OnlyLowLatencyLetsAShortPacketLeaveEarly) {
    for (const bool lowLatency : {false, true}) {
        RealtimeCaptureTee tee;
        tee.configure(mono);
        RealtimePCMConverter converter(tee, lowLatency);
        tee.offer(quiet(1279), 0);
        EXPECT_FALSE(converter.nextPacket());
        tee.offer(quiet(1), 1279);
        EXPECT_EQ(converter.nextPacket().value_or("").size(), lowLatency ? 2560u : 0u);
    }
}

class RealtimeAudioPumpTest : public testing::Test {
protected:
    static RealtimeOutputSnapshot endOf(const RealtimeAudioPump& pump) {
        EXPECT_TRUE(waitUntil([&] { return pump.snapshot().ended; }));
        return pump.snapshot();
    }

    const std::shared_ptr<RealtimeCaptureTee> tee = std::make_shared<RealtimeCaptureTee>();
};

TEST_F(RealtimeAudioPumpTest, DeliversEveryFrameInWholePacketsButTheLast) {
    RealtimeAudioPump pump(tee);
    const auto sound = tone(440, 0.25, {44'100, 2});
    feed(*tee, sound);
    tee->finish();
    EXPECT_EQ(endOf(pump).sourceFrames, sound.frames());
    EXPECT_FALSE(completedStreamSeal({}, tee->snapshot(), pump.snapshot(), 4000));

    std::vector<std::pair<std::int64_t, std::int64_t>> packets;
    while (const auto packet = pump.pop())
        packets.emplace_back(packet->startFrame, packet->frameCount());
    EXPECT_THAT(packets, ElementsAre(std::pair(0, 1600), std::pair(1600, 1600), std::pair(3200, 800)));
    EXPECT_TRUE(completedStreamSeal({}, tee->snapshot(), pump.snapshot(), 4000));
    EXPECT_FALSE(completedStreamSeal({}, tee->snapshot(), pump.snapshot(), 3200));
    pump.cancel();
    EXPECT_FALSE(completedStreamSeal({}, tee->snapshot(), pump.snapshot(), 4000));
}

TEST_F(RealtimeAudioPumpTest, AFullQueueEndsTheOutputAndDeliversNothingMore) {
    RealtimeAudioPump pump(tee, false, 4);
    feed(*tee, silence(4.2, {16'000, 1}));
    EXPECT_EQ(endOf(pump).gap, Gap::overflow);
    EXPECT_EQ(pump.snapshot().convertedFrames, 64'000);
    EXPECT_FALSE(pump.pop());
}

// A run on this machine that has fallen behind gives up no more than does not fit, but keeps a quarter of the queue,
// the oldest audio, whole, and gives up what follows it, so that the engine hears whole stretches between the skips.
// It is behind until the engine has caught up, or the input has ended and nothing more can be skipped.
TEST_F(RealtimeAudioPumpTest, APumpThatSkipsItsBacklogHearsWholeStretchesBetweenItsSkips) {
    const auto input = std::make_shared<RealtimeCaptureTee>(RealtimeCaptureTee::maximumSlots, RealtimeBacklog::skips);
    RealtimeAudioPump pump(input, false, 6, RealtimeBacklog::skips);
    constexpr std::int64_t limit = 96'000;
    constexpr std::int64_t packet = 1600;
    input->configure(mono);
    std::vector<std::int64_t> starts;
    const auto take = [&] {
        const auto taken = pump.pop();
        ASSERT_TRUE(taken);
        starts.push_back(taken->startFrame);
    };
    // An engine at half the speed of the clock.
    std::int64_t offered = 0;
    for (const auto& each : packetsOf(silence(30, {16'000, 1}))) {
        ASSERT_TRUE(input->offer(each, offered));
        offered += each.frames();
        ASSERT_TRUE(waitUntil([&] { return input->snapshot().queuedPackets == 0; }));
        while (std::ssize(starts) * packet * 2 < pump.snapshot().convertedFrames)
            take();
    }
    ASSERT_TRUE(waitUntil([&] { return pump.snapshot().convertedFrames == 480'000; }));
    EXPECT_EQ(pump.snapshot().gap, std::nullopt);
    EXPECT_TRUE(pump.snapshot().behind);
    EXPECT_FALSE(input->hasSourceGap());
    // What waits is all that fits: it gave up no more.
    EXPECT_GE(pump.snapshot().queuedFrames, limit - 4 * packet);

    input->finish();
    EXPECT_TRUE(waitUntil([&] { return pump.snapshot().ended; }));
    EXPECT_FALSE(pump.snapshot().behind);
    while (pump.snapshot().queuedFrames > 0)
        take();
    EXPECT_TRUE(pump.snapshot().isDelivered());

    const auto skipped = pump.skippedSpans();
    ASSERT_GE(skipped.size(), 3u);
    std::int64_t given = 0;
    for (std::size_t index = 0; index < skipped.size(); ++index) {
        given += skipped[index].endFrame - skipped[index].startFrame;
        if (index > 0)
            EXPECT_GE(skipped[index].startFrame - skipped[index - 1].endFrame, limit / 4) << index;
    }
    // What was not skipped was heard, in order.
    EXPECT_TRUE(std::ranges::is_sorted(starts));
    EXPECT_EQ(std::ssize(starts) * packet + given, 480'000);
    const auto seal = completedStreamSeal({}, input->snapshot(), pump.snapshot(), 480'000, input->hasSourceGap(),
                                          pump.skippedSpans());
    EXPECT_EQ(seal.value().gap, Gap::discontinuity);
}

// Told to skip the rest, a pump that skips hands out nothing more and counts what waited and what came after as
// skipped, so that the stream ends where its input does; a pump that does not skip goes on as before.
TEST_F(RealtimeAudioPumpTest, APumpThatSkipsTheRestCountsAllThatTheEngineWillNotHear) {
    for (const auto backlog : {RealtimeBacklog::skips, RealtimeBacklog::ends}) {
        const auto input = std::make_shared<RealtimeCaptureTee>(RealtimeCaptureTee::maximumSlots, backlog);
        RealtimeAudioPump pump(input, false, 6, backlog);
        ASSERT_TRUE(feed(*input, silence(2, {16'000, 1})));
        ASSERT_TRUE(waitUntil([&] { return pump.snapshot().convertedFrames == 32'000; }));
        ASSERT_TRUE(pump.pop());
        pump.skipTheRest();
        ASSERT_TRUE(feed(*input, silence(1, {16'000, 1})));
        input->finish();
        EXPECT_EQ(endOf(pump).convertedFrames, 48'000);
        if (backlog == RealtimeBacklog::ends) {
            EXPECT_TRUE(pump.pop());
            EXPECT_TRUE(pump.skippedSpans().empty());
            continue;
        }
        EXPECT_FALSE(pump.pop());
        EXPECT_TRUE(pump.snapshot().isDelivered());
        EXPECT_THAT(pump.skippedSpans(), ElementsAre(RealtimeSkippedSpan{1600, 48'000}));
        const auto seal =
            completedStreamSeal({}, input->snapshot(), pump.snapshot(), 48'000, false, pump.skippedSpans());
        EXPECT_EQ(seal.value().gap, Gap::discontinuity);
    }
}

TEST_F(RealtimeAudioPumpTest, EndsAsItsInputDoes) {
    const std::vector<std::pair<std::optional<Gap>, std::function<void(RealtimeCaptureTee&)>>> cases{
        {std::nullopt, [](auto& input) { input.finish(); }},
        {Gap::recovery, [](auto& input) { input.interrupt(Gap::recovery); }},
        {Gap::format, [](auto& input) { input.configure({48'000, 3}); }},
        {Gap::format,
         [](auto& input) {
             input.configure({44'100.5, 1});
             input.finish();
         }},
    };
    for (const auto& [gap, end] : cases) {
        const auto input = std::make_shared<RealtimeCaptureTee>();
        const RealtimeAudioPump pump(input);
        end(*input);
        EXPECT_EQ(endOf(pump).gap, gap);
        EXPECT_FALSE(pump.snapshot().conversionEvidence);
    }
}

} // namespace
} // namespace orvane
