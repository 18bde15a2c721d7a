#pragma once

#include "core/capture/CaptureSourceSelection.h"

#include <vector>

// The arithmetic of the mono track in which a capture's sources sit together.
namespace orvane::CenteredCaptureMix {

// The name under which a recording remembers these rules.
inline constexpr std::string_view policy = "centered-channel-average-v1";

constexpr float weight(CaptureSourceMode mode) {
    return mode == CaptureSourceMode::both ? 0.5f : 1.0f;
}

// One sample for each frame of one or two interleaved channels. Fails with SourceCaptureError::invalidSamples.
std::vector<float> channelAverage(std::span<const float> samples, int channels);

// The weighted sum of the sources of `mode`, kept within -1 to 1. Fails with SourceCaptureError::missingSource.
float combine(std::optional<float> microphone, std::optional<float> system, CaptureSourceMode mode);

} // namespace orvane::CenteredCaptureMix
