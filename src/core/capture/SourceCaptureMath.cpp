/*
 * Converts between frame counts, nanoseconds and frames of the mix, and refuses input whose result
 * would not fit.
 */
#include "core/capture/SourceCaptureMath.h"

#include "base/Error.h"

#include <cmath>

namespace orvane::SourceCaptureMath {

std::int64_t duration(std::int64_t frames, const CaptureFormat& format) {
    constexpr double highestRate = 327'680;
    require(frames >= 0 && format.channels() <= 2 && format.sampleRate() >= 1 && format.sampleRate() <= highestRate,
            SourceCaptureError::invalidFormat);
    const double nanoseconds = format.seconds(frames) * nanosecondsPerSecond;
    // Checked before rounding, since llround gives no defined value beyond 64 bits.
    require(nanoseconds < 0x1p63, SourceCaptureError::resourceLimit);
    return std::llround(nanoseconds);
}

std::int64_t frameTolerance(const CaptureFormat& format) {
    return duration(1, format) + 1;
}

std::int64_t outputFrame(std::int64_t nanoseconds) {
    require(nanoseconds >= 0, SourceCaptureError::invalidClock);
    // Whole seconds are split off because multiplying all the nanoseconds by 48,000 would overflow
    // after some 53 hours. Half a frame rounds up: 10,417 ns give frame 1.
    const auto [seconds, rest] = std::div(nanoseconds, nanosecondsPerSecond);
    return seconds * outputRate + (rest * outputRate + nanosecondsPerSecond / 2) / nanosecondsPerSecond;
}

} // namespace orvane::SourceCaptureMath
