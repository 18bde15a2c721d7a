#pragma once

#include "local/speakers/SpeakerSDKAdapter.h"
#include "platform/speech/NemotronDiarization.h"

#include <filesystem>

namespace orvane {

namespace NemotronSpeakerOutput {
// The library's segments of `frames` pushed frames, labelled "nvidia-1" to "nvidia-8". Fails with resourceLimit or
// invalidOutput.
SpeakerRecordingResult validated(std::span<const orvane_diar_segment> records, std::int64_t frames);
} // namespace NemotronSpeakerOutput

// The enhanced model, run through the NeMo speech library of the bundle on a whole recording. It gives no
// voiceprints and cannot analyse a clip.
class NemotronSpeakerAdapter : public SpeakerRecordingInferenceBackend {
public:
    // The library in the bundle's library folder, the only place it is loaded from; nothing when the bundle lacks it,
    // and then the enhanced model is not offered.
    static std::optional<std::filesystem::path> runtimeIn(const std::filesystem::path& bundle);

    // `runtime` is the library's file.
    NemotronSpeakerAdapter(std::shared_ptr<SpeakerModelStore> models, std::filesystem::path runtime);

    // Fails with busy when prepared already, invalidModel for another model or a library that cannot be used,
    // invalidOutput when the library fails or answers out of range, and as the lease and the audio do.
    void prepare(const SpeakerAudioDescriptor& audio, const SpeakerProgressHandler& progress,
                 const std::stop_token& stop) override;
    // Fails with invalidModel before prepare().
    SpeakerWindowResult analyze(const SpeakerWindow& window, const std::stop_token& stop) override;

    // Streams the recording through the library with `model`.
    static SpeakerRecordingResult process(const SpeakerAudioDescriptor& audio, const std::filesystem::path& model,
                                          const std::filesystem::path& runtime, const SpeakerProgressHandler& progress,
                                          const std::stop_token& stop);

private:
    const std::shared_ptr<SpeakerModelStore> models_;
    const std::filesystem::path runtime_;
    std::optional<SpeakerRecordingResult> result_;
};

} // namespace orvane
