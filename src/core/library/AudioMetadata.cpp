/*
 * Checks the shape of an audio file on construction and converts it to and from JSON, with reading
 * held to the same check.
 */
#include "core/library/AudioMetadata.h"

#include "base/Json.h"

#include <cmath>

namespace orvane {

AudioMetadata::AudioMetadata(double sampleRate, std::int64_t channelCount, std::int64_t frameCount)
    : sampleRate_(sampleRate), channelCount_(static_cast<int>(channelCount)), frameCount_(frameCount) {
    // The range check uses the 64-bit parameter, as the member is already narrowed: 4,294,967,297
    // channels would be stored as 1.
    require(sampleRate > 0 && std::isfinite(sampleRate) && channelCount >= 1 && channelCount <= maximumChannels &&
                frameCount >= 1 && std::isfinite(duration()),
            AudioDomainError::invalidMetadata);
}

Json AudioMetadata::toJson() const {
    return {{"sampleRate", sampleRate_}, {"channels", channelCount_}, {"frames", frameCount_}};
}

AudioMetadata AudioMetadata::fromJson(const Json& json) {
    return {field<double>(json, "sampleRate"), field<std::int64_t>(json, "channels"),
            field<std::int64_t>(json, "frames")};
}

} // namespace orvane
