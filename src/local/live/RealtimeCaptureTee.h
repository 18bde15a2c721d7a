#pragma once

#include "base/Clock.h"
#include "core/live/RealtimeStreamState.h"
#include "local/capture/CaptureTee.h"
#include "platform/process/ThreadPriority.h"

#include <atomic>
#include <mutex>
#include <stop_token>
#include <vector>

namespace orvane {

// Hands captured audio from the recorder to the pump of one live run. It holds at most six seconds, never makes the
// recorder wait, and never drops a packet silently: the first trouble is kept as the stream's gap, and every later
// packet is refused. The six seconds count only the time in which the consumer could run: what came while the thread
// that waits for input was ready but had no processor, as beside a busy machine to which that thread gives way, is no
// backlog, and waits on top of them as far as the slots go. Only a tee that skips its backlog takes a full queue for
// no trouble: it keeps to six seconds, refuses the packets that find no room, counts them as taken, and takes the next
// one that fits, after the hole. Only the recording, or a lost link, marks a source gap. It is built for one producer
// and one consumer, each with a lock of its own; a second producer that finds the producer's lock taken ends the stream
// with `contention`. Its slots are made at once, so offering a packet allocates nothing: the packet's samples are
// shared, not copied.
class RealtimeCaptureTee final : public CaptureTee {
public:
    static constexpr std::int64_t maximumSlots = 4096;

    // A packet with the number of source frames before it.
    struct Placed {
        CapturePacket packet;
        std::int64_t sourceStartFrame = 0;
    };

    // Holds at most `slots` packets. `clock` times how long a source gap stays news.
    explicit RealtimeCaptureTee(std::int64_t slots = maximumSlots, RealtimeBacklog backlog = RealtimeBacklog::ends,
                                std::shared_ptr<Clock> clock = systemClock());

    void configure(const CaptureFormat& format) override;
    bool offer(const CapturePacket& packet, std::int64_t sourceStartFrame) override;
    void pause(bool paused) override;
    void finish() override;
    void interrupt(RealtimeGapReason reason) override;
    // The tee goes on, but its run is never sealed. Called again for each later loss.
    void markSourceGap() override;

    bool hasSourceGap() const { return sourceGap_; }
    // Whether the latest source gap was marked within the last half minute. A gap is marked once the program goes on
    // after it, and what was kept of a long stall arrives at once then, so the time is the user's, not the audio's.
    bool hasRecentSourceGap() const;
    RealtimeBacklog backlog() const { return backlog_; }
    RealtimeInputSnapshot snapshot() const;

    // The packets follow each other without a hole, from the first frame of the capture, except where packets were
    // skipped.
    std::optional<CapturePacket> pop();
    std::optional<Placed> popPlaced();
    // Blocks until there is a packet, an end or a gap, or until `stop` is requested. Called by the consumer alone, on
    // its own thread.
    void waitForInput(const std::stop_token& stop);

private:
    struct Slot {
        std::optional<CapturePacket> packet;
        std::int64_t sourceStartFrame = 0;
    };

    bool refuses() const { return reason_ != 0 || ended_; }
    bool hasRoomFor(const CapturePacket& packet) const;
    // Since the consumer last found the queue empty.
    std::int64_t framesWhileTheConsumerWaitedForAProcessor() const;
    std::optional<RealtimeGapReason> objectionTo(const CapturePacket& packet, std::int64_t sourceStartFrame) const;
    void recordGap(RealtimeGapReason reason);
    void wake();

    const RealtimeBacklog backlog_;
    std::vector<Slot> slots_;
    std::mutex writer_;
    mutable std::mutex reader_;
    std::atomic<std::size_t> queued_ = 0;
    // Set under both locks.
    std::optional<CaptureFormat> format_;
    std::int64_t frameLimit_ = 0;
    std::size_t readIndex_ = 0;
    std::size_t writeIndex_ = 0;
    // The first gap's number; 0 while there is none.
    std::atomic<int> reason_ = 0;
    // Where the last packet accepted or skipped ends, for the consumer and for the producer.
    std::atomic<std::int64_t> acceptedFrames_ = 0;
    std::int64_t offeredFrames_ = 0;
    std::atomic<std::int64_t> queuedFrames_ = 0;
    std::atomic<bool> paused_ = false;
    std::atomic<bool> ended_ = false;
    std::atomic<bool> sourceGap_ = false;
    const std::shared_ptr<Clock> clock_;
    // When the latest source gap was marked.
    std::atomic<Instant> sourceGapAt_ = Instant{};
    // The thread that waits for input, and how long it had waited for a processor when it last found the queue empty.
    std::atomic<ProcessorWait> consumer_;
    std::atomic<Duration> consumerWaitWhenCaughtUp_ = Duration{};
    // Counts the changes that the consumer may wait for.
    std::atomic<std::uint32_t> changes_ = 0;
};

} // namespace orvane
