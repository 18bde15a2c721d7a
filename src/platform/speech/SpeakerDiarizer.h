#pragma once

#include "platform/speech/StreamingRecognizer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace orvane {

// Seconds from the start of the audio.
struct DiarizedSegment {
    double start = 0;
    double end = 0;
    int speaker = 0;
};

// Who speaks when in 16 kHz mono audio, by sherpa-onnx's segmentation and embedding models. A call cannot be
// interrupted, so run it where it may be killed. Calls block and fail with Error<SpeechRuntimeError>. Not thread-safe.
class SpeakerDiarizer {
public:
    // Told (chunks done, chunks) as the audio is segmented.
    using Progress = std::function<void(int done, int total)>;

    // A bad file ends the process: verify them first. `threshold` is the clustering distance.
    SpeakerDiarizer(const std::filesystem::path& segmentation, const std::filesystem::path& embedding, float threshold);

    // By start. None for silence.
    std::vector<DiarizedSegment> diarize(std::span<const float> samples, const Progress& progress);

private:
    std::unique_ptr<const void, void (*)(const void*)> diarizer_;
};

// The voiceprint of a stretch of 16 kHz mono audio.
class SpeakerEmbedder {
public:
    explicit SpeakerEmbedder(const std::filesystem::path& model);

    int dimension() const;
    std::vector<float> embed(std::span<const float> samples);

private:
    std::unique_ptr<const void, void (*)(const void*)> extractor_;
};

} // namespace orvane
