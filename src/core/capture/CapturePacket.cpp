#include "core/capture/CapturePacket.h"

#include "base/Error.h"

#include <bit>
#include <cmath>

namespace orvane {

namespace {

// The largest absolute value; not finite when any sample is not. Magnitudes order like their bits, and unlike a
// floating-point maximum an integer one can be vectorised.
float largestMagnitude(std::span<const float> samples) {
    constexpr std::int32_t withoutSign = 0x7fff'ffff;
    std::int32_t largest = 0;
    for (const float sample : samples)
        largest = std::max(largest, std::bit_cast<std::int32_t>(sample) & withoutSign);
    return std::bit_cast<float>(largest);
}

} // namespace

bool allFinite(std::span<const float> samples) {
    return std::isfinite(largestMagnitude(samples));
}

CapturePacket::CapturePacket(CaptureFormat format, std::vector<float> samples)
    : format_(format), samples_(std::make_shared<const std::vector<float>>(std::move(samples))) {
    const float largest = largestMagnitude(*samples_);
    require(frames() >= 1 && frames() <= maximumFrames && std::ssize(*samples_) % format.channels() == 0 &&
                std::isfinite(largest),
            CaptureDomainError::invalidFrames);
    peak_ = std::min(largest, 1.0f);
}

} // namespace orvane
