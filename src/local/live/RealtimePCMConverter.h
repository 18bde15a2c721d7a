#pragma once

#include "local/live/RealtimeCaptureTee.h"
#include "platform/audio/Resampler.h"

namespace orvane {

// Turns what a tee holds into the packets that live engines hear, adding no delay. Of two channels each frame keeps
// the louder sample, so neither one silent side nor opposite phases weaken a voice.
// Every failure is RealtimeError::invalidInput or an AudioError. Not thread-safe.
class RealtimePCMConverter {
public:
    // The tee must be configured, and must outlive the converter.
    RealtimePCMConverter(RealtimeCaptureTee& tee, bool lowLatency);

    // Nothing when no packet is ready. Only the last may be short, or with low latency one that has nothing behind it.
    std::optional<std::string> nextPacket();
    // The output frames that a hole in the tee's packets left out since the last call: the hole's, and those of the
    // audio before it that had not yet made a packet. They come before the next packet, or before the end.
    std::int64_t takeSkippedFrames() { return std::exchange(skippedFrames_, 0); }

    std::int64_t sourceFrames() const { return sourceFrames_; }
    // Whether the tee has ended without a gap, and all of it has been handed out.
    bool ended() const { return inputEnded_ && pending_.empty(); }
    RealtimeConversionEvidence evidence() const;

private:
    bool convertMore();
    void append(std::span<const float> samples);
    void skipTo(std::int64_t sourceFrame);

    RealtimeCaptureTee& tee_;
    const bool lowLatency_;
    const int inputRate_;
    Resampler resampler_;
    std::vector<float> mono_;
    std::vector<float> resampled_;
    std::string pending_;
    std::int64_t sourceFrames_ = 0;
    std::int64_t skippedFrames_ = 0;
    // Made or skipped, whether handed out or pending.
    std::int64_t outputFrames_ = 0;
    bool inputEnded_ = false;
};

} // namespace orvane
