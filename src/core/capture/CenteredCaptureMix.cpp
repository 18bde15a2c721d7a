/*
 * Reduces each source to one channel, then adds the sources sample by sample, at half weight each
 * when there are two.
 */
#include "core/capture/CenteredCaptureMix.h"

#include "base/Error.h"
#include "core/capture/CapturePacket.h"

#include <cmath>

namespace orvane::CenteredCaptureMix {

std::vector<float> channelAverage(std::span<const float> samples, int channels) {
    require(isOneOf(channels, 1, 2) && samples.size() % static_cast<std::size_t>(channels) == 0 && allFinite(samples),
            SourceCaptureError::invalidSamples);
    if (channels == 1)
        return {samples.begin(), samples.end()};
    std::vector<float> mono(samples.size() / 2);
    // Halving before adding keeps two very large samples from overflowing to infinity.
    for (std::size_t frame = 0; frame < mono.size(); ++frame)
        mono[frame] = samples[2 * frame] / 2 + samples[2 * frame + 1] / 2;
    return mono;
}

float combine(std::optional<float> microphone, std::optional<float> system, CaptureSourceMode mode) {
    float sum = 0;
    for (const auto role : rolesOf(mode)) {
        // A source outside `mode` is ignored even when given. With both, 0.8 and 0.4 give 0.4 +
        // 0.2 = 0.6.
        const auto value = role == CaptureSourceRole::microphone ? microphone : system;
        require(value && std::isfinite(*value), SourceCaptureError::missingSource);
        sum += weight(mode) * *value;
    }
    return std::clamp(sum, -1.0f, 1.0f);
}

} // namespace orvane::CenteredCaptureMix
