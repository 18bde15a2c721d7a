#pragma once

#include "platform/audio/AudioFormat.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orvane {

// Converts a stream to another sample rate and channel count, with no delay: output time 0 is input time 0.
// Many channels become one as their mean, and one becomes many as copies. Not thread-safe.
class Resampler {
public:
    Resampler(AudioFormat from, AudioFormat to);
    Resampler(Resampler&&) noexcept;
    Resampler& operator=(Resampler&&) noexcept;
    ~Resampler();

    // Appends to `output` as much as can be computed so far.
    void process(std::span<const float> input, std::vector<float>& output);
    // Appends the rest, so that N input frames have given outputFrames(N, from, to).
    void finish(std::vector<float>& output);
    // N * to / from, rounded to the nearest.
    static std::int64_t outputFrames(std::int64_t inputFrames, AudioFormat from, AudioFormat to);
    // Makes the next `distance` output frames `extra` frames longer, or shorter, by resampling. It replaces an
    // earlier call. For a stream that follows a clock, and so is never finished.
    void compensate(int extra, int distance);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace orvane
