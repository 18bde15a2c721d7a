#pragma once

#include "base/JsonFields.h"

#include <cstdint>

namespace orvane {

ORVANE_ENUM(CaptureDomainError, invalidFormat, invalidFrames);

// The sample format of captured audio. Every instance is valid; the default is 48 kHz mono.
class CaptureFormat {
public:
    static constexpr double maximumSampleRate = 384'000;
    static constexpr int maximumChannels = 64;

    CaptureFormat() = default;
    // Fails with CaptureDomainError::invalidFormat.
    CaptureFormat(double sampleRate, int channels);

    double sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    double seconds(std::int64_t frames) const { return static_cast<double>(frames) / sampleRate_; }
    // As 32-bit floats, which is how an archive holds audio until it is saved.
    double bytesPerSecond() const { return sampleRate_ * channels_ * sizeof(float); }

    Json toJson() const;
    static CaptureFormat fromJson(const Json& json);
    bool operator==(const CaptureFormat&) const = default;

private:
    double sampleRate_ = 48'000;
    int channels_ = 1;
};

} // namespace orvane
