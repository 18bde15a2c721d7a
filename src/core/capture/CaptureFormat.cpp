/*
 * Checks a format on construction and converts it to and from JSON; decoding uses the same
 * constructor, so stored values meet the same limits.
 */
#include "core/capture/CaptureFormat.h"

#include "base/Json.h"

namespace orvane {

CaptureFormat::CaptureFormat(double sampleRate, int channels) : sampleRate_(sampleRate), channels_(channels) {
    // NaN fails the first comparison and is refused too.
    require(sampleRate > 0 && sampleRate <= maximumSampleRate && channels >= 1 && channels <= maximumChannels,
            CaptureDomainError::invalidFormat);
}

Json CaptureFormat::toJson() const {
    return {{"sampleRate", sampleRate_}, {"channels", channels_}};
}

CaptureFormat CaptureFormat::fromJson(const Json& json) {
    return {field<double>(json, "sampleRate"), field<int>(json, "channels")};
}

} // namespace orvane
