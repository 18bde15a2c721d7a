#pragma once

#include "core/capture/CaptureFormat.h"
#include "platform/audio/Resampler.h"

#include <functional>
#include <optional>

namespace orvane {

// Turns the audio of another microphone into the format that a capture already records in. The time of each output
// block is counted from an anchor, so rounding does not add up. Not thread-safe.
class MicrophoneAdapter {
public:
    // Takes the host time and the interleaved samples of one converted block, and says whether it could keep them.
    using Emit = std::function<bool(std::int64_t hostStart, std::span<const float> samples)>;

    // Fails with SourceCaptureError::invalidFormat.
    MicrophoneAdapter(CaptureFormat source, CaptureFormat target);

    const CaptureFormat& source() const { return source_; }

    // Whether every `emit` returned true. A jump of more than 5 ms in `hostStart` starts a new stream there.
    // Fails with SourceCaptureError::invalidSamples, or invalidFormat.
    bool convert(std::int64_t hostStart, std::span<const float> samples, const Emit& emit);

private:
    void anchorAt(std::int64_t hostStart);
    std::span<const float> withTargetChannels(std::span<const float> samples);

    CaptureFormat source_;
    CaptureFormat target_;
    Resampler resampler_;
    std::vector<float> mapped_;
    std::vector<float> output_;
    std::optional<std::int64_t> anchor_;
    std::int64_t consumed_ = 0;
    std::int64_t produced_ = 0;
};

} // namespace orvane
