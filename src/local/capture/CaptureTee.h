#pragma once

#include "core/capture/CapturePacket.h"
#include "core/live/RealtimeDocument.h"

namespace orvane {

// Follows a capture's audio for live transcription. The recorder calls it between two writes, so no call may wait
// or throw. This base ignores everything, and serves a capture that nobody follows.
class CaptureTee {
public:
    virtual ~CaptureTee() = default;

    // Comes before the first packet.
    virtual void configure(const CaptureFormat&) {}
    // A packet that the archive has taken, and the number of frames before it. A refusal does not affect recording.
    virtual bool offer(const CapturePacket&, std::int64_t /*sourceStartFrame*/) { return false; }
    virtual void pause(bool /*paused*/) {}
    // Comes after the last packet.
    virtual void finish() {}
    // The audio ends abnormally. There may be several calls; the first gives the cause.
    virtual void interrupt(RealtimeGapReason) {}
    // Audio was lost before it reached the recorder, although the capture goes on.
    virtual void markSourceGap() {}
};

} // namespace orvane
