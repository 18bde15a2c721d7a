#pragma once

#include "app/Observable.h"
#include "core/providers/ProviderFields.h"
#include "local/speech/LocalPostRecognizing.h"

#include <memory>
#include <set>

namespace orvane {

struct SpeakerTurn;

// What the transcription of finished recordings needs of on-device speech. Main thread only.
// It announces every change of what the consent sheet reads.
class LocalPostModels : public Observable {
public:
    // Whether a job could run on `model` now. It looks again each time, and never throws.
    virtual Task<bool> isReady(LocalPostModel model) = 0;
    // For one job; it does not check that the model is installed. `turns` steer where sentences are cut.
    virtual std::shared_ptr<LocalPostRecognizing> makeEngine(const LocalPostModel& model,
                                                             std::vector<SpeakerTurn> turns) = 0;

    // The rest serves the consent sheet. Starts reading the installed models and the assets of `locale` again.
    virtual void refresh(const std::string& locale) = 0;
    virtual std::set<XASRModel> installed() const = 0;
    virtual bool systemRecognizerAvailable() const = 0;
    // Why the system's recognizer cannot transcribe `locale` now; nothing when it can.
    virtual std::optional<std::string> systemRecognizerIssue(const std::string& locale) const = 0;
    // Of the system recognizer's language assets.
    virtual bool isDownloading(const std::string& locale) const = 0;
    virtual void cancelDownload() = 0;
};

} // namespace orvane
