#pragma once

#include "base/JsonFields.h"
#include "core/library/AudioDomainError.h"

#include <cstdint>

namespace orvane {

// The shape of an audio file. Every instance is valid: the constructor fails with invalidMetadata.
class AudioMetadata {
public:
    static constexpr int maximumChannels = 64;

    AudioMetadata(double sampleRate, std::int64_t channelCount, std::int64_t frameCount);

    double sampleRate() const { return sampleRate_; }
    int channelCount() const { return channelCount_; }
    std::int64_t frameCount() const { return frameCount_; }
    double duration() const { return static_cast<double>(frameCount_) / sampleRate_; }

    // Stored records hold it flat, as their own "sampleRate", "channels" and "frames".
    Json toJson() const;
    static AudioMetadata fromJson(const Json& json);

    bool operator==(const AudioMetadata&) const = default;

private:
    double sampleRate_;
    int channelCount_;
    std::int64_t frameCount_;
};

} // namespace orvane
