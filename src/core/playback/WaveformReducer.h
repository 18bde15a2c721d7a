#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvane {

// Reduces the frames of a whole file to peaks between 0 and 1, one for each bin. The bins cover the frames without
// gap or overlap. Fails with Error<AudioDomainError>, and then nothing has changed.
class WaveformReducer {
public:
    static constexpr int maximumBins = 2048;

    // A file with fewer frames than `requestedBins` gets a bin for each frame.
    WaveformReducer(std::int64_t totalFrames, int requestedBins);

    static int binIndex(std::int64_t frame, std::int64_t totalFrames, int binCount);
    static std::int64_t binStart(int bin, std::int64_t totalFrames, int binCount);

    std::int64_t totalFrames() const { return totalFrames_; }
    int binCount() const { return static_cast<int>(bins_.size()); }
    std::int64_t processedFrames() const { return processedFrames_; }

    // One or more whole interleaved frames, all finite.
    void appendFrames(std::span<const float> samples, int channels);
    // One frame, given by its peak.
    void appendPeak(float peak);
    // The bins, once every frame has been appended.
    const std::vector<float>& finish() const;

private:
    std::int64_t totalFrames_;
    std::int64_t processedFrames_ = 0;
    std::vector<float> bins_;
};

} // namespace orvane
