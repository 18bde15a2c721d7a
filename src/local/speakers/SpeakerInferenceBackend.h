#pragma once

#include "core/speakers/SpeakerAnalysis.h"

#include <functional>
#include <stop_token>

namespace orvane {

class SpeakerAudioDescriptor;

using SpeakerProgressHandler = std::function<void(SpeakerAnalysisProgress)>;

// A speaker model that serves one operation, on one thread. Calls block; destroying it releases the model.
class SpeakerInferenceBackend {
public:
    virtual ~SpeakerInferenceBackend() = default;

    virtual SpeakerWindowResult analyze(const SpeakerWindow& window, const std::stop_token& stop) = 0;
};

// One that hears the whole recording first and then answers for each window, so that its labels hold throughout.
class SpeakerRecordingInferenceBackend : public SpeakerInferenceBackend {
public:
    virtual void prepare(const SpeakerAudioDescriptor& audio, const SpeakerProgressHandler& progress,
                         const std::stop_token& stop) = 0;
};

} // namespace orvane
