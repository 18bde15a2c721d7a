#pragma once

#include "core/live/RealtimeStreamState.h"
#include "local/capture/CaptureTee.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>

namespace orvane {

// Hands captured audio from the recorder to the pump of one live run. It holds at most six seconds, never makes the
// recorder wait for room, and never drops a packet silently: the first trouble is kept as the stream's gap, and every
// later packet is refused. Thread-safe; its lock is only held to move a packet's handle.
class RealtimeCaptureTee final : public CaptureTee {
public:
    static constexpr std::int64_t maximumSlots = 4096;

    // Holds at most `slots` packets.
    explicit RealtimeCaptureTee(std::int64_t slots = maximumSlots);

    void configure(const CaptureFormat& format) override;
    bool offer(const CapturePacket& packet, std::int64_t sourceStartFrame) override;
    void pause(bool paused) override;
    void finish() override;
    void interrupt(RealtimeGapReason reason) override;
    // The tee goes on, but its run is never sealed.
    void markSourceGap() override;

    bool hasSourceGap() const;
    RealtimeInputSnapshot snapshot() const;

    // The packets follow each other without a hole, from the first frame of the capture.
    std::optional<CapturePacket> pop();
    // Blocks until there is a packet, an end or a gap, or until `stop` is requested.
    void waitForInput(const std::stop_token& stop);

private:
    std::optional<RealtimeGapReason> objectionTo(const CapturePacket& packet, std::int64_t sourceStartFrame) const;
    void recordGap(RealtimeGapReason reason);

    const std::size_t slots_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<CapturePacket> packets_;
    RealtimeInputSnapshot state_;
    bool sourceGap_ = false;
};

} // namespace orvane
