#pragma once

#include "app/AppContext.h"
#include "app/post/LocalPostModels.h"
#include "app/speech/LocalSpeechModelController.h"
#include "app/speech/XASRModelController.h"
#include "base/Future.h"
#include "local/live/RealtimeEngineSession.h"

namespace orvane {

class ProviderSettingsController;
class TranscriptionController;

// Reached on the main thread when the program ends while a live engine on the device still lives.
ORVANE_ENUM(LocalSpeechFault, awaitingLiveEngines);

// Speech on the device as the other features see it: its models, what uses them, and the engines that run them.
// It announces every change of its two controllers.
class LocalSpeech : public LocalPostModels {
    const SpeechModelsPtr models_;

public:
    LocalSpeech(const AppContext& context, const ProviderSettingsController& settings,
                TranscriptionController& transcription);
    // Waits for every live engine that it has made to be destroyed, after its last load: a load cannot be
    // interrupted, and must not run on into the end of the process. Whoever drove them has ended before.
    ~LocalSpeech() override;

    XASRModelController xASR;
    LocalSpeechModelController languages;

    // For a live configuration whose engine is on the device. Nothing is loaded before start().
    RealtimeEnginePtr makeLiveEngine(const ProviderFields& fields, const RealtimeOrigin& origin);

    // The live configurations at work now: that of a capture being started or running, and that of a live task
    // which still holds its recording.
    using LiveUse = std::function<std::vector<ProviderFields>()>;
    void setLiveUse(LiveUse liveUse) { liveUse_ = std::move(liveUse); }

    // What stands in the way of removing `model`.
    std::optional<std::string> xASRUsage(XASRModel model) const;
    bool canRemoveLanguagePack() const;
    FaultPoints& faults() const { return models_->faults; }

    Task<bool> isReady(LocalPostModel model) override;
    std::shared_ptr<LocalPostRecognizing> makeEngine(const LocalPostModel& model,
                                                     std::vector<SpeakerTurn> turns) override;
    void refresh(const std::string& locale) override;
    std::set<XASRModel> installed() const override { return xASR.installed(); }
    bool systemRecognizerAvailable() const override;
    std::optional<std::string> systemRecognizerIssue(const std::string& locale) const override;
    bool isDownloading(const std::string& locale) const override { return languages.isDownloading(locale); }
    void cancelDownload() override { languages.cancelDownload(); }

private:
    bool admits(XASRModel model, bool removing) const;
    void publish();

    const AppContext context_;
    const ProviderSettingsController& settings_;
    const TranscriptionController& transcription_;
    LiveUse liveUse_;
    // Settled when that engine has been destroyed, which may happen on another thread.
    std::vector<Future<>> liveEngines_;
};

} // namespace orvane
