#pragma once

#include "core/capture/CaptureFormat.h"
#include "core/capture/CaptureSourceSelection.h"

// Conversions between frames and nanoseconds. They fail with Error<SourceCaptureError>.
namespace orvane::SourceCaptureMath {

inline constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;
// The rate of the mix, and of every saved track.
inline constexpr int outputRate = 48'000;

// How long `frames` last, to the nearest nanosecond. Takes at most two channels at 1 to 327,680 Hz.
std::int64_t duration(std::int64_t frames, const CaptureFormat& format);
// The slack between two times that should coincide: one frame and a nanosecond.
std::int64_t frameTolerance(const CaptureFormat& format);
// The frame of the mix that is nearest to a recorded time.
std::int64_t outputFrame(std::int64_t nanoseconds);

} // namespace orvane::SourceCaptureMath
