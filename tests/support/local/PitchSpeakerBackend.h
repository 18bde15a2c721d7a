#pragma once

#include "local/speakers/SpeakerInferenceBackend.h"
#include "local/speakers/SpeakerService.h"
#include "support/platform/TestAudio.h"

namespace orvane::test {

// A speaker model for tests of everything around the real one: each pitch is a voice, judged second by second.
// Its labels hold only within a window.
class PitchSpeakerBackend : public SpeakerInferenceBackend {
public:
    static inline const std::string digest = std::string(64, 'a');

    // `beforeWindow` runs as each window arrives.
    explicit PitchSpeakerBackend(std::function<void(const std::stop_token&)> beforeWindow = {})
        : beforeWindow_(std::move(beforeWindow)) {}

    SpeakerWindowResult analyze(const SpeakerWindow& window, const std::stop_token& stop) override;

private:
    std::function<void(const std::stop_token&)> beforeWindow_;
};

// Voices in turn, each a pitch and its seconds. A pitch of 0 is a pause.
Sound conversation(std::initializer_list<std::pair<double, double>> turns, int sampleRate = 16'000);

// Analyses the recording with that model and publishes the result.
SpeakerAnalysisSnapshot analyzeByPitch(const std::shared_ptr<SpeakerStore>& store, const Uuid& recordingID);

} // namespace orvane::test
