/*
 * Feeds a capture buffer constant-valued blocks with hand-picked times and checks what it accepts,
 * queues, drops and reports. The fixture's constructor begins an epoch for both sources, so a test
 * can offer audio at once or call begin again for a fresh buffer. Blocks go in through offer, come
 * out through pop in order of time, and snapshot shows the state in between. No thread or device
 * takes part, so every outcome follows from the order of calls.
 */
#include "local/capture/SourceCaptureBuffer.h"

#include "core/capture/SourceCaptureMath.h"
#include "support/base/Testing.h"

namespace orvane {
namespace {

using Role = CaptureSourceRole;
using enum SourceCaptureError;

class SourceCaptureBufferTest : public testing::Test {
protected:
    SourceCaptureBufferTest() { begin(); }

    void begin(CaptureSourceMode mode = CaptureSourceMode::both) {
        // Replaces any earlier buffer along with its queue and failure, which lets a loop run
        // several cases in one test.
        buffer.emplace(CaptureSourceSelection(mode, epoch, "会议"), epoch);
        buffer->beginEpoch(epoch, 0, mode == CaptureSourceMode::system);
    }

    // `at` counts frames at 48 kHz.
    bool offer(Role role, std::int64_t at, std::size_t frames, CaptureFormat format = {}, float value = 0.5f) {
        // A negative time goes through unconverted, so that a test can hand over an invalid clock
        // value. The sample count is frames times channels.
        return buffer->offerBuffer(role, epoch, at < 0 ? at : SourceCaptureMath::duration(at, {}), format,
                                   std::vector(frames * static_cast<std::size_t>(format.channels()), value));
    }

    const Uuid epoch = Uuid::random();
    std::optional<SourceCaptureBuffer> buffer;
};

TEST_F(SourceCaptureBufferTest, GivesPiecesInTheOrderOfTime) {
    // A block from another epoch is refused and leaves no trace in the pieces below.
    EXPECT_FALSE(buffer->offerBuffer(Role::system, Uuid::random(), 0, {}, std::vector(10, 0.0f)));
    offer(Role::system, 0, 5000);
    offer(Role::microphone, 0, 4800);
    std::vector<std::pair<Role, std::int64_t>> popped;
    while (const auto packet = buffer->pop())
        popped.emplace_back(packet->role, packet->audio.frames());
    // Pieces hold at most 4096 frames, so 4800 splits into 4096 + 704 and 5000 into 4096 + 904. At
    // equal times the microphone comes first.
    EXPECT_EQ(popped,
              (decltype(popped){
                  {Role::microphone, 4096}, {Role::system, 4096}, {Role::microphone, 704}, {Role::system, 904}}));
}

// Live text waits while either source's queue holds more than half a second, until the recorder has taken it down to
// a tenth of one.
TEST_F(SourceCaptureBufferTest, ClaimsTheProcessorWhileTheRecorderFallsBehind) {
    offer(Role::microphone, 0, 4800);
    offer(Role::system, 0, 4800);
    EXPECT_FALSE(isProcessorClaimed());
    // Five more blocks bring the system to 28,800 frames, or 0.6 s, past the half second of
    // 24,000.
    for (std::int64_t at = 4800; at <= 24'000; at += 4800)
        offer(Role::system, at, 4800);
    EXPECT_TRUE(isProcessorClaimed());
    std::int64_t systemQueued = 6 * 4800;
    while (systemQueued > 4800) {
        EXPECT_TRUE(isProcessorClaimed()) << systemQueued;
        const auto packet = buffer->pop();
        ASSERT_TRUE(packet);
        // Microphone pieces come out in between but do not count towards the system's backlog.
        systemQueued -= packet->role == Role::system ? packet->audio.frames() : 0;
    }
    EXPECT_FALSE(isProcessorClaimed());
    buffer.reset();
    EXPECT_FALSE(isProcessorClaimed());
}

TEST_F(SourceCaptureBufferTest, SystemAudioAloneStartsWithItsFirstBlock) {
    begin(CaptureSourceMode::system);
    EXPECT_FALSE(buffer->snapshot().hostStart);
    offer(Role::system, 48'000, 10);
    // The epoch takes its start from the block's own time: 48,000 frames at 48 kHz are one second
    // in nanoseconds.
    EXPECT_EQ(buffer->snapshot().hostStart, 1'000'000'000);
}

TEST_F(SourceCaptureBufferTest, KeepsTheFirstFailureAndWhatWasQueued) {
    const std::pair<SourceCaptureError, std::function<void()>> failures[] = {
        {invalidClock, [&] { offer(Role::system, -1, 10); }},
        {resourceLimit, [&] { offer(Role::system, 10, 32'769); }},
        {invalidFormat, [&] { offer(Role::system, 10, 10, {44'100, 1}); }},
        {invalidFormat, [&] { buffer->rejectFormat(Role::microphone); }},
        {invalidSamples, [&] { offer(Role::system, 10, 10, {}, NAN); }},
    };
    for (const auto& [failure, cause] : failures) {
        begin();
        offer(Role::system, 0, 10);
        cause();
        // A later interruption must not replace the first cause.
        buffer->interrupt(disconnected);
        EXPECT_FALSE(offer(Role::system, 10, 10));
        EXPECT_EQ(buffer->snapshot().interruption, failure);
        EXPECT_EQ(buffer->snapshot().queued, 1u);
    }
}

TEST_F(SourceCaptureBufferTest, AFullQueueFailsUnlessBothSourcesAreLiveWhenItDropsOnlyWhatDoesNotFit) {
    for (const bool live : {false, true}) {
        begin();
        offer(Role::microphone, 0, 10);
        offer(Role::system, 0, 2048);
        if (live)
            buffer->enableLiveDualCapacity();
        std::int64_t at = 2048;
        while (offer(Role::system, at, 2048))
            at += 2048;
        // Two blocks of 2048 share a slot, and the microphone's queued block takes none of the
        // system's slots.
        EXPECT_EQ(at, SourceCaptureBuffer::maximumSlots * 4096);
        EXPECT_FALSE(buffer->hasRoomFor(Role::system, 1));
        EXPECT_EQ(buffer->snapshot().queueOverflow(), !live);
    }
    // The window is told at once, and the first block that fits again is taken.
    EXPECT_TRUE(buffer->snapshot().dropping);
    EXPECT_FALSE(offer(Role::system, 700'000, 100));
    // The microphone's block, then the two that share the system's first slot.
    for (int popped = 0; popped < 3; ++popped)
        buffer->pop();
    EXPECT_TRUE(offer(Role::system, 700'100, 100));
    EXPECT_FALSE(buffer->snapshot().dropping);
    // The refused 2048 frames that ended the loop, plus the refused 100.
    EXPECT_EQ(buffer->snapshot().droppedFrames, 2148);
}

TEST_F(SourceCaptureBufferTest, AReplacementMicrophoneIsConvertedAndNeverOverlaps) {
    offer(Role::microphone, 0, 4000);
    buffer->loseMicrophone();
    EXPECT_FALSE(offer(Role::microphone, 4000, 10));
    buffer->replaceMicrophone("耳机");
    // At 16 kHz, 800 frames last as long as 2400 at 48 kHz. This block would begin at 3000, inside
    // the 4000 already queued, so it is refused and the route stays unavailable.
    EXPECT_FALSE(offer(Role::microphone, 3000, 800, {16'000, 2}));
    EXPECT_TRUE(buffer->snapshot().microphoneRoute.isUnavailable());
    EXPECT_TRUE(offer(Role::microphone, 4800, 800, {16'000, 2}));
    EXPECT_EQ(buffer->snapshot().microphoneRoute, MicrophoneRoute::switched("耳机"));
    buffer->pop();
    EXPECT_EQ(buffer->pop().value().audio.format(), CaptureFormat());

    // Bad samples from a replacement cost only the microphone: the system's next block is still
    // accepted.
    offer(Role::microphone, 7200, 800, {16'000, 2}, NAN);
    EXPECT_TRUE(buffer->snapshot().microphoneRoute.isUnavailable());
    EXPECT_TRUE(offer(Role::system, 0, 10));

    buffer->restoreMicrophone();
    EXPECT_TRUE(offer(Role::microphone, 12'000, 800));
    EXPECT_EQ(buffer->snapshot().microphoneRoute, MicrophoneRoute::selected());
}

} // namespace
} // namespace orvane
