#pragma once

#include "core/speakers/SpeakerToolkit.h"
#include "local/speakers/SpeakerInferenceBackend.h"

#include <filesystem>
#include <memory>

namespace orvane {

class SpeakerModelLease;
class SpeakerModelStore;

namespace SpeakerSDKBoundary {
// The toolkit that the standard model is made for, which its manifest must name.
inline constexpr std::string_view version = "1.13.4";
} // namespace SpeakerSDKBoundary

namespace SpeakerSDKPaddedTimeline {
// The toolkit pads what it hears: its times may run to the padded end, and are trimmed to the `sampleCount` samples
// that were given. Fails with resourceLimit, invalidOutput or invalidProfile.
SpeakerSDKOutput supported(SpeakerSDKOutput output, std::int64_t sampleCount);
// In seconds.
double paddedEnd(std::int64_t sampleCount);
} // namespace SpeakerSDKPaddedTimeline

// A whole recording's speakers, in frames from its start. Sorted by start, then label.
class SpeakerRecordingResult {
public:
    // Fails with resourceLimit beyond 20,000 segments or embeddings or 32 speakers, with invalidOutput for a label or
    // frames out of place, or with invalidProfile for a voiceprint that is not one.
    SpeakerRecordingResult(std::vector<SpeakerSegment> segments, std::int64_t frames,
                           std::vector<SpeakerEmbedding> embeddings);

    const std::vector<SpeakerSegment>& segments() const { return segments_; }
    const std::vector<SpeakerEmbedding>& embeddings() const { return embeddings_; }
    std::int64_t frames() const { return frames_; }

    // What falls in `window`, in its own frames: segments clipped to it, and the voiceprints wholly inside it of the
    // labels that speak in it.
    SpeakerWindowResult project(const SpeakerWindow& window) const;

private:
    std::vector<SpeakerSegment> segments_;
    std::int64_t frames_;
    std::vector<SpeakerEmbedding> embeddings_;
};

// The standard model on one window of at most 30 s. The lease is taken with the first window and kept until the
// adapter ends.
class SpeakerSDKAdapter : public SpeakerInferenceBackend {
public:
    SpeakerSDKAdapter(std::shared_ptr<SpeakerModelStore> models, float threshold);
    ~SpeakerSDKAdapter() override;

    SpeakerWindowResult analyze(const SpeakerWindow& window, const std::stop_token& stop) override;

    // Seconds to the window's frames, with the checks that every answer passes.
    static SpeakerWindowResult validated(const SpeakerSDKOutput& output, std::int64_t frameCount);

private:
    const std::shared_ptr<SpeakerModelStore> models_;
    const float threshold_;
    std::shared_ptr<SpeakerModelLease> lease_;
};

// The standard model on a whole recording of at most an hour: it is diarized at once in prepare(), and each window is
// then answered from that. Before prepare(), a window is taken as a clip to enrol or compare.
class RecordingSpeakerSDKAdapter : public SpeakerRecordingInferenceBackend {
public:
    static constexpr std::int64_t longestRecording = 57'600'000;
    // A clip shorter than this is heard repeated up to it.
    static constexpr std::int64_t shortestClip = 320'000;

    RecordingSpeakerSDKAdapter(std::shared_ptr<SpeakerModelStore> models, float threshold);

    // Fails with busy when prepared already, noSpeech when nobody speaks, resourceLimit beyond an hour, and as the
    // toolkit, the lease and the audio do.
    void prepare(const SpeakerAudioDescriptor& audio, const SpeakerProgressHandler& progress,
                 const std::stop_token& stop) override;
    SpeakerWindowResult analyze(const SpeakerWindow& window, const std::stop_token& stop) override;

    const std::optional<SpeakerRecordingResult>& result() const { return result_; }

private:
    const std::shared_ptr<SpeakerModelStore> models_;
    const float threshold_;
    SpeakerSDKAdapter enrollment_;
    std::optional<SpeakerRecordingResult> result_;
};

// The clustering threshold that lies beside the standard model's manifest.
float speakerClusteringThreshold(const std::filesystem::path& settingsFile);

} // namespace orvane
