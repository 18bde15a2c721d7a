#pragma once

#include "platform/audio/AudioFormat.h"

#include <memory>
#include <span>
#include <vector>

namespace orvane {

// An effect on a stream of audio, which keeps its format. Fails with Error<AudioError>. Not thread-safe.
// Only a program that uses this class loads FFmpeg's filter library.
class AudioFilter {
public:
    // Plays `speed` times as fast, from 0.5 up, at the same pitch.
    static AudioFilter tempo(AudioFormat format, double speed);
    // Takes rumble away and lifts the range that makes speech clear. It keeps the length.
    static AudioFilter voiceEqualizer(AudioFormat format);

    AudioFilter(AudioFilter&&) noexcept;
    AudioFilter& operator=(AudioFilter&&) noexcept;
    ~AudioFilter();

    // Appends to `output` as much as can be computed so far.
    void process(std::span<const float> input, std::vector<float>& output);
    // Appends the rest.
    void finish(std::vector<float>& output);

private:
    class Graph;
    explicit AudioFilter(std::unique_ptr<Graph> graph);

    std::unique_ptr<Graph> graph_;
};

} // namespace orvane
