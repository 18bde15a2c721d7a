#pragma once

#include "local/speakers/SpeakerInferenceBackend.h"
#include "local/speakers/SpeakerStore.h"

#include <atomic>

namespace orvane {

// Runs a library's speaker models, one operation at a time; a second fails with SpeakerError::busy.
// Calls block for as long as the model needs, so give each a thread of its own. An operation ends with Cancelled
// when `stop` says so or a person is forgotten, and whatever ends it early leaves the published analysis as it was.
class SpeakerService {
public:
    using Backend = std::unique_ptr<SpeakerInferenceBackend>;

    explicit SpeakerService(std::shared_ptr<SpeakerStore> store) : store_(std::move(store)) {}

    bool busy() const { return busy_; }

    // `progress` is called on the calling thread.
    SpeakerAnalysisSnapshot analyze(const Uuid& recordingID, const std::string& modelDigest, Backend backend,
                                    const SpeakerProgressHandler& progress, const std::stop_token& stop);

    // `featureDigest` names the model that makes the voiceprint. Both fail with noCleanSpeech for a clip that is
    // too quiet, is clipped, or in which the model does not hear six seconds of one voice alone.
    void remember(const SpeakerRememberIntent& intent, Backend backend, const std::string& featureDigest,
                  const std::stop_token& stop);
    std::optional<SpeakerCandidate> compare(const SpeakerClip& clip, Backend backend, const std::string& featureDigest,
                                            const std::stop_token& stop);

private:
    class Operation;

    void cancelOpenRun();

    const std::shared_ptr<SpeakerStore> store_;
    std::atomic<bool> busy_ = false;
    // A run that the store still shows as running. One that cannot be cancelled is tried again by the next operation.
    std::optional<Uuid> openRun_;
};

} // namespace orvane
