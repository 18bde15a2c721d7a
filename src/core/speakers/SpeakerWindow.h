#pragma once

#include "base/Uuid.h"

#include <cstdint>
#include <string>
#include <vector>

// What a speaker model is given and what it answers. All frames are those of 16 kHz mono audio.
namespace orvane {

// Open at its end.
struct FrameRange {
    std::int64_t start = 0;
    std::int64_t end = 0;

    std::int64_t size() const { return end - start; }
    bool operator==(const FrameRange&) const = default;
};

// Up to 30 seconds of a recording.
struct SpeakerWindow {
    // Fails with invalidSource for no or too many samples, or one that is not finite.
    SpeakerWindow(std::int64_t start, std::vector<float> audio, bool last);

    std::int64_t frameCount() const { return std::ssize(samples); }
    std::int64_t endFrame() const { return startFrame + frameCount(); }
    // Where this window stops speaking for the recording: its overlap belongs to the next, which sees what follows.
    std::int64_t ownEndFrame() const;

    Uuid id = Uuid::random();
    std::int64_t startFrame;
    std::vector<float> samples;
    bool isLast;
    double rms = 0;
    // The share of samples at full scale.
    double clipping = 0;
};

// Frames count from the start of the window.
struct SpeakerSegment {
    std::string label;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;

    bool operator==(const SpeakerSegment&) const = default;
};

// The voiceprint of one label over a stretch of the window.
struct SpeakerEmbedding : SpeakerSegment {
    std::vector<float> vector;
    std::vector<double> rho;
};

struct SpeakerWindowResult {
    std::vector<SpeakerSegment> segments;
    std::vector<SpeakerEmbedding> embeddings;

    // Every answer of a model passes here first. Fails with resourceLimit, invalidOutput or invalidProfile.
    void validate(std::int64_t frameCount) const;
};

} // namespace orvane
