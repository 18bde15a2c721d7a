/*
 * Spreads a stream of interleaved samples over a fixed number of bins and keeps the greatest
 * magnitude of each. The constructor fixes the frame total, and appendFrames fills the bins in
 * order, splitting a block wherever it crosses a bin's edge.
 */
#include "core/playback/WaveformReducer.h"

#include "core/library/AudioDomainError.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace orvane {

namespace {

// Without its sign, a float's bits order as its size does, with infinity and NaN on top. So one integer maximum,
// which the compiler vectorises, finds both the peak and any sample that is not finite.
float peakOf(std::span<const float> samples) {
    std::int32_t peak = 0;
    for (const float sample : samples)
        peak = std::max(peak, std::bit_cast<std::int32_t>(sample) & INT32_MAX);
    return std::bit_cast<float>(peak);
}

} // namespace

WaveformReducer::WaveformReducer(std::int64_t totalFrames, int requestedBins) : totalFrames_(totalFrames) {
    require(totalFrames >= 1 && requestedBins >= 1 && requestedBins <= maximumBins, AudioDomainError::invalidWaveform);
    bins_.resize(std::min<std::int64_t>(totalFrames, requestedBins));
}

int WaveformReducer::binIndex(std::int64_t frame, std::int64_t totalFrames, int binCount) {
    // 128 bits, because the product can exceed 64 bits before the division.
    return static_cast<int>(__int128{frame} * binCount / totalFrames);
}

std::int64_t WaveformReducer::binStart(int bin, std::int64_t totalFrames, int binCount) {
    if (bin >= binCount)
        return totalFrames;
    // Rounded up to the first frame that binIndex puts in the bin: 10 frames in 4 bins start at 0,
    // 3, 5 and 8.
    return static_cast<std::int64_t>((__int128{bin} * totalFrames + binCount - 1) / binCount);
}

void WaveformReducer::appendFrames(std::span<const float> samples, int channels) {
    // The channel test comes first because later terms divide by channels.
    require(channels >= 1 && !samples.empty() && samples.size() % channels == 0 &&
                std::ssize(samples) / channels <= totalFrames_ - processedFrames_ && std::isfinite(peakOf(samples)),
            AudioDomainError::invalidWaveform);
    while (!samples.empty()) {
        const int bin = binIndex(processedFrames_, totalFrames_, binCount());
        const auto frames =
            std::min(binStart(bin + 1, totalFrames_, binCount()) - processedFrames_, std::ssize(samples) / channels);
        // The lower bound is the bin's peak so far, so a bin filled by several calls keeps the
        // greatest.
        bins_[bin] = std::clamp(peakOf(samples.first(frames * channels)), bins_[bin], 1.0f);
        samples = samples.subspan(frames * channels);
        processedFrames_ += frames;
    }
}

void WaveformReducer::appendPeak(float peak) {
    // appendFrames drops the sign, so a negative peak has to be refused here.
    require(peak >= 0, AudioDomainError::invalidWaveform);
    appendFrames({&peak, 1}, 1);
}

const std::vector<float>& WaveformReducer::finish() const {
    require(processedFrames_ == totalFrames_, AudioDomainError::incompleteFrames);
    return bins_;
}

} // namespace orvane
