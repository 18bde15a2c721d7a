#pragma once

#include "app/AppContext.h"
#include "app/Observable.h"
#include "app/speakers/SpeakerController.h"
#include "app/speakers/SpeakerModelController.h"
#include "base/Job.h"
#include "core/speakers/SpeakerModelManifest.h"

namespace orvane {

class CaptureFlow;
class PlaybackController;
class ProviderSpeakerNamesController;
class TitleGenerationController;
struct LocalRecording;

// What the program carries of the speaker models: the standard model's pinned manifest and files, and the library
// that runs the enhanced model when it is there.
struct SpeakerBundle {
    SpeakerModelManifest manifest;
    Path files;
    float threshold = 0.5F;
    std::optional<Path> enhancedRuntime;

    // The running program's. Fails when the manifest is not the one that the build pinned, or the folder is missing.
    static SpeakerBundle installed();
};

// A backend over an installed model store, for one operation.
using SpeakerBackendFactory = std::function<SpeakerService::Backend(const std::shared_ptr<SpeakerModelStore>&,
                                                                    const SpeakerBundle&, bool enhanced)>;

// Binds the speaker controller to the library, loads each selection into it, starts analyses of the selected
// recording and of each saved capture, and ends speaker work before the window closes or the program quits.
// It keeps the activity's speaker facts in step with the controller.
class SpeakerRequests : public Observable {
public:
    SpeakerRequests(const AppContext& context, SpeakerController& speaker, ProviderSpeakerNamesController& names,
                    TitleGenerationController& titles, CaptureFlow& capture, PlaybackController& playback);

    SpeakerController& speaker() const { return speaker_; }
    // Before the library opens; a test gives its own models.
    void setBundle(std::function<SpeakerBundle()> bundle) { bundle_ = std::move(bundle); }
    void setBackendFactory(SpeakerBackendFactory factory) { backendFactory_ = std::move(factory); }

    // Installs and removes each model; null until a library is bound, and the enhanced one without its runtime.
    SpeakerModelController* speakerModels() const { return speakerModels_.get(); }
    SpeakerModelController* enhancedSpeakerModels() const { return enhancedSpeakerModels_.get(); }

    // Why speaker analysis is unavailable, or the enhanced model.
    const std::optional<std::string>& unavailableMessage() const { return unavailableMessage_; }
    const std::optional<std::string>& enhancedUnavailableMessage() const { return enhancedUnavailableMessage_; }

    bool canAnalyze() const;
    // Why canAnalyze() is false, for the command that it disables.
    std::string analysisRefusal() const;
    // Without a token, a recording that has an analysis is not analysed again: its token is offered for the user
    // to confirm the replacement, and the confirmation calls this again with it.
    void analyzeSelected(std::optional<SpeakerAnalysisToken> replacing = std::nullopt);
    // The analysis whose replacement awaits the user's confirmation.
    const std::optional<SpeakerAnalysisToken>& replacement() const { return replacement_; }
    void dismissReplacement() { set(replacement_, std::nullopt); }

    bool canCancel() const { return speaker_.sourceLocked() && !speaker_.cancelling(); }
    void cancel();

    // Switches the model of later analyses, and remembers the choice. False when it is refused now.
    bool selectEnhancedModel(bool enhanced);

    // Moves the playhead to the start of a turn of the analysis on show, without playing, once the recording's audio
    // is known to be the audio that was analysed.
    void seekSpeaker(const SpeakerTurn& turn, const SpeakerAnalysisToken& token);

    // Stops every speaker operation and the title request, and waits for the selection load.
    Task<> closeSpeakerJobs();

private:
    Task<> bindSpeakerServices(Uuid token);
    Task<> bindModels(Uuid token, SpeakerBundle bundle, std::shared_ptr<SpeakerModelStore> standard);
    Task<std::optional<SpeakerModelUse>> bindEnhancedModel(Uuid token, const SpeakerBundle& bundle);
    std::unique_ptr<SpeakerModelController> makeModelController(std::shared_ptr<SpeakerModelStore> store,
                                                                SpeakerModelController::TransportFactory factory,
                                                                bool enhanced);
    SpeakerModelUse modelUse(const std::shared_ptr<SpeakerModelStore>& store, const SpeakerBundle& bundle,
                             bool enhanced) const;
    void startSpeakerSelection();
    Task<> loadSelection(std::optional<Uuid> selection, Uuid generation);
    Task<> request(Uuid id, Uuid generation, std::optional<SpeakerAnalysisToken> replacing);
    void analyzeSavedCapture(const LocalRecording& recording);
    Task<> analyzeWhenSettled(Uuid id, double seconds, Uuid generation);
    Task<> waitForSelectionLoad();
    Task<> seekWhenVerified(SpeakerTurn turn, SpeakerAnalysisToken token, Uuid playerGeneration);
    std::optional<Uuid> speakerSelection() const;
    void publishFacts();
    // Switches the model without storing the choice; false when it is refused now.
    bool switchModel(bool enhanced);
    // The model that a start takes: the enhanced one where it is chosen and ready.
    bool storedChoiceIsEnhanced() const;
    Task<> keepModelChoice(bool enhanced);
    void refreshPeopleOfTheList();

    const AppContext context_;
    SpeakerController& speaker_;
    ProviderSpeakerNamesController& names_;
    TitleGenerationController& titles_;
    PlaybackController& playback_;
    std::function<SpeakerBundle()> bundle_;
    SpeakerBackendFactory backendFactory_;
    std::unique_ptr<SpeakerModelController> speakerModels_;
    std::unique_ptr<SpeakerModelController> enhancedSpeakerModels_;
    std::optional<std::string> unavailableMessage_;
    std::optional<std::string> enhancedUnavailableMessage_;
    std::optional<SpeakerAnalysisToken> replacement_;
    // The library opening's; a request that began under another is dropped.
    Uuid generation_ = Uuid::random();
    Job<> selectionTask_;
    std::optional<std::int64_t> peopleRevision_;
    Worker worker_{"speaker models"};
};

} // namespace orvane
