#pragma once

#include "app/AppContext.h"
#include "app/Observable.h"
#include "app/speakers/SpeakerController.h"
#include "base/Job.h"

namespace orvane {

class CaptureFlow;
class ProviderSpeakerNamesController;
class TitleGenerationController;
struct LocalRecording;

// The speaker models that an opened library analyses with.
struct SpeakerModelSet {
    SpeakerModelUse standard;
    std::optional<SpeakerModelUse> enhanced;
    // Why the enhanced model cannot be used although its runtime is there.
    std::optional<std::string> enhancedUnavailable;
};

// Where an opening finds its models. It may block, and throws when the speaker module cannot work at all.
using SpeakerModelSource = std::function<SpeakerModelSet(const std::shared_ptr<LocalLibrary>&)>;

// Binds the speaker controller to the library, loads each selection into it, starts analyses of the selected
// recording and of each saved capture, and ends speaker work before the window closes or the program quits.
// It keeps the activity's speaker facts in step with the controller.
class SpeakerRequests : public Observable {
public:
    SpeakerRequests(const AppContext& context, SpeakerController& speaker, ProviderSpeakerNamesController& names,
                    TitleGenerationController& titles, CaptureFlow& capture);

    SpeakerController& speaker() const { return speaker_; }
    // Before the library opens. Without one, analyses say that the model is not installed.
    void setModelSource(SpeakerModelSource source) { modelSource_ = std::move(source); }

    // Why speaker analysis is unavailable, or the enhanced model.
    const std::optional<std::string>& unavailableMessage() const { return unavailableMessage_; }
    const std::optional<std::string>& enhancedUnavailableMessage() const { return enhancedUnavailableMessage_; }

    bool canAnalyze() const;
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

    // Stops every speaker operation and the title request, and waits for the selection load.
    Task<> closeSpeakerJobs();

private:
    Task<> bindSpeakerServices(Uuid token);
    void startSpeakerSelection();
    Task<> loadSelection(std::optional<Uuid> selection, Uuid generation);
    Task<> request(Uuid id, Uuid generation, std::optional<SpeakerAnalysisToken> replacing);
    void analyzeSavedCapture(const LocalRecording& recording);
    Task<> analyzeWhenSettled(Uuid id, double seconds, Uuid generation);
    Task<> waitForSelectionLoad();
    std::optional<Uuid> speakerSelection() const;
    void publishFacts();

    const AppContext context_;
    SpeakerController& speaker_;
    ProviderSpeakerNamesController& names_;
    TitleGenerationController& titles_;
    SpeakerModelSource modelSource_;
    std::optional<std::string> unavailableMessage_;
    std::optional<std::string> enhancedUnavailableMessage_;
    std::optional<SpeakerAnalysisToken> replacement_;
    // The library opening's; a request that began under another is dropped.
    Uuid generation_ = Uuid::random();
    Job<> selectionTask_;
    Worker worker_{"speaker models"};
};

} // namespace orvane
