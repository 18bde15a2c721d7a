#pragma once

#include "core/capture/CaptureFormat.h"

#include <memory>
#include <span>
#include <vector>

namespace orvane {

// Whether no sample is NaN or infinite.
bool allFinite(std::span<const float> samples);

// A block of captured audio: 1 to maximumFrames whole frames of finite, interleaved samples. Copies share them.
class CapturePacket {
public:
    static constexpr std::int64_t maximumFrames = 4096;

    // Fails with CaptureDomainError::invalidFrames.
    CapturePacket(CaptureFormat format, std::vector<float> samples);

    const CaptureFormat& format() const { return format_; }
    std::int64_t frames() const { return std::ssize(*samples_) / format_.channels(); }
    std::span<const float> samples() const { return *samples_; }
    // The largest absolute value, capped at 1.
    float peak() const { return peak_; }
    double seconds() const { return format_.seconds(frames()); }

private:
    CaptureFormat format_;
    std::shared_ptr<const std::vector<float>> samples_;
    float peak_ = 0;
};

} // namespace orvane
