#pragma once

#include "app/Observable.h"
#include "app/speakers/MeetingSpeakers.h"
#include "base/Job.h"
#include "base/Worker.h"
#include "local/speakers/SpeakerService.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace orvane {

class LocalLibrary;

// How an edit or a voiceprint operation ended. A sheet closes only on `done`; `declined` means the controller did not
// start it (another edit runs, the analysis changed, nothing is bound) or dropped its result, and `failed` that it was
// refused or found nothing, with the reason in the notice.
enum class SpeakerEditResult { done, failed, declined };

// A correction of a published analysis.
using SpeakerCorrection = std::variant<SpeakerEdits::Merge, SpeakerEdits::Move>;

// One installed speaker model as the controller uses it.
struct SpeakerModelUse {
    // The digest that analyses made with it carry.
    std::string digest;
    // Blocks. Whether the model is installed now, complete, at `digest`.
    std::function<bool()> ready;
    // A new backend over the model, for one operation.
    std::function<SpeakerService::Backend()> makeBackend;
    // The enhanced model's analyses may give voiceprints, which are made with the standard model.
    bool enhancedKind = false;
};

// What a library opening gives the controller.
struct SpeakerBinding {
    std::shared_ptr<LocalLibrary> library;
    std::shared_ptr<SpeakerStore> store;
    SpeakerModelUse standard;
    std::optional<SpeakerModelUse> enhanced;
    // The user's choice, honoured only with an enhanced model that is ready.
    bool useEnhanced = false;
    // The opening's generation: results under way for another are dropped.
    Uuid domain;
};

// The speaker analysis of the recording selected in the library, the people and their voiceprints, and every change
// to them. One for the process; the root state binds it to each library that opens and tells it the selection.
// Main thread only. Results that arrive for a library, a selection or an operation that has since changed are
// dropped: each step that waits saves the generation tokens it depends on and compares them when it resumes.
class SpeakerController : public Observable {
public:
    explicit SpeakerController(ExecutorPtr executor);

    const std::optional<SpeakerAnalysisSnapshot>& snapshot() const { return snapshot_; }
    // The people as last read. A read that fails keeps them, and says why in catalogFailure() until one succeeds.
    const std::optional<SpeakerCatalog>& catalog() const { return catalog_; }
    const std::optional<std::string>& catalogFailure() const { return catalogFailure_; }
    bool ready() const { return ready_; }
    // An analysis, a voiceprint or a comparison runs.
    bool busy() const { return busy_; }
    bool cancelling() const { return cancelling_; }
    // The service still reported itself busy when the last operation settled.
    bool pending() const { return pending_; }
    // An edit of the people or of the analysis runs.
    bool mutating() const { return mutating_; }
    const std::optional<std::string>& notice() const { return notice_; }
    bool usesEnhancedModel() const { return usesEnhancedModel_; }
    const std::optional<SpeakerAnalysisProgress>& progress() const { return progress_; }
    // The model of the running operation (true: the enhanced one); nothing while none runs.
    std::optional<bool> activeEnhanced() const { return activeEnhanced_; }
    bool comparing() const { return comparing_; }
    // The enrolled person that the last comparison matched.
    const std::optional<SpeakerCandidate>& suggestion() const { return suggestion_; }
    const std::optional<Uuid>& selectedID() const { return selectedID_; }
    const std::shared_ptr<LocalLibrary>& library() const { return library_; }
    const std::shared_ptr<SpeakerStore>& store() const { return store_; }

    // While true, speaker work holds the recording's audio and the speaker data: the library stays open, other
    // work on the audio waits, and quitting waits.
    bool sourceLocked() const { return busy_ || pending_ || mutating_ || cancelling_; }
    bool isNemotronSnapshot() const;
    // Voiceprints may be taken from an analysis of either model; they are always made with the standard one.
    bool canRememberSnapshot() const;

    // Asked before each operation and model switch, with whether the enhanced model is wanted.
    void setActionAdmission(std::function<bool(bool enhanced)> admission) { actionAdmission_ = std::move(admission); }
    // Called in the same turn as every change, for the facts that the admission rules read.
    void setStateSink(std::function<void(const SpeakerController&)> sink) { stateSink_ = std::move(sink); }

    // Cancels what runs and binds the controller to a newly opened library. False, and unbound, when a newer
    // binding overtook it or the controller was still locked after the cancellation.
    Task<bool> bind(SpeakerBinding binding);
    // Unbinds before the library closes. Does nothing while the source is locked.
    void detach();

    // Forgets everything about the previous selection, and asks the running operation to stop.
    void invalidateSelection(std::optional<Uuid> id);
    // Loads the recording's published analysis and the people.
    Task<> select(std::optional<Uuid> id);
    Task<> reloadPeople();
    Task<> reloadPeopleLater(Uuid request);
    // Whether the switch was accepted; the next analysis uses the chosen model.
    bool selectEnhancedModel(bool enhanced);

    // Analyses the selected recording with the chosen model. Refused silently unless it is `id`, the controller is
    // bound and idle and the admission agrees.
    Task<> analyze(Uuid id);
    // Remembers the intent's clip as its person's voice, with the standard model.
    Task<SpeakerEditResult> remember(SpeakerRememberIntent intent);
    // Looks for the enrolled person whose voice the clip is; the result is `suggestion`. Done only with a match.
    Task<SpeakerEditResult> compare(MeetingSpeakers::Clip clip, SpeakerAnalysisToken token);
    // Sets the last comparison's match aside; the store keeps no record of it.
    void clearSuggestion();
    // Stops the running operation and edit, and waits for them. Concurrent calls share one cancellation.
    Task<> cancel();

    // Edits. Each is one at a time; the people catalogue is read again afterwards.
    Task<SpeakerEditResult> createPerson(std::string name);
    Task<SpeakerEditResult> renamePerson(SpeakerPerson person, std::string name);
    // Removes the person's voiceprints, and the person too with `deletePerson`. Allowed during an analysis, which
    // it stops.
    Task<SpeakerEditResult> forget(SpeakerPerson person, bool deletePerson);
    // Links the slot to `personID`, or names it `name` (and makes that a new person with `createPerson`).
    Task<SpeakerEditResult> nameSlot(Uuid slot, SpeakerAnalysisToken token, std::optional<Uuid> personID,
                                     std::string name, std::int64_t catalogRevision, bool createPerson);
    // Only against the analysis shown now, at exactly that token.
    Task<SpeakerEditResult> correct(SpeakerAnalysisToken token, SpeakerCorrection change);
    Task<SpeakerEditResult> confirm(SpeakerCandidate candidate, SpeakerAnalysisToken token);
    Task<SpeakerEditResult> reject(SpeakerCandidate candidate, SpeakerAnalysisToken token);
    // Checks a clip for enrolment and asks for consent's record; nothing when refused (the reason in the notice).
    Task<std::optional<SpeakerRememberIntent>> intent(Uuid slot, SpeakerAnalysisToken token, std::int64_t start,
                                                      std::int64_t end, bool consent);

    // The notice for an error of the speaker services.
    static std::string message(const std::exception& error);

private:
    using Snapshot = std::optional<SpeakerAnalysisSnapshot>;
    using Edit = std::function<Snapshot(SpeakerStore&, const std::stop_token&)>;
    struct Operation;
    class ProgressRelay;

    Task<SpeakerEditResult> perform(Uuid id, std::optional<SpeakerRememberIntent> intent,
                                    std::optional<MeetingSpeakers::Clip> clip);
    Task<Snapshot> operate(std::shared_ptr<Operation> operation);
    Task<SpeakerEditResult> complete(std::shared_ptr<Operation> operation, Outcome<Snapshot> result);
    void settleCancellation(bool stillBusy, const Uuid& token, const Uuid& domain);
    Task<SpeakerEditResult> mutation(bool allowDuringAnalysis, Edit edit);
    Task<Snapshot> published(Uuid id);
    bool showsRecordingOf(const SpeakerAnalysisToken& token) const;
    void update();

    const ExecutorPtr executor_;

    std::optional<SpeakerAnalysisSnapshot> snapshot_;
    std::optional<SpeakerCatalog> catalog_;
    std::optional<std::string> catalogFailure_;
    bool ready_ = false;
    bool busy_ = false;
    bool cancelling_ = false;
    bool pending_ = false;
    bool mutating_ = false;
    std::optional<std::string> notice_;
    bool usesEnhancedModel_ = false;
    std::optional<SpeakerAnalysisProgress> progress_;
    std::optional<bool> activeEnhanced_;
    bool comparing_ = false;
    std::optional<SpeakerCandidate> suggestion_;

    std::shared_ptr<LocalLibrary> library_;
    std::shared_ptr<SpeakerStore> store_;
    std::shared_ptr<SpeakerService> service_;
    std::optional<SpeakerModelUse> models_;
    std::optional<SpeakerModelUse> enhancedModels_;
    std::optional<std::string> enrollmentDigest_;
    std::optional<std::string> nemotronDigest_;

    Uuid domain_ = Uuid::random();
    Uuid selection_ = Uuid::random();
    Uuid owner_ = Uuid::random();
    Uuid binding_ = Uuid::random();
    Uuid catalogRequest_ = Uuid::random();
    std::optional<Uuid> selectedID_;

    Job<Snapshot> task_;
    Job<Snapshot> catalogTask_;
    Job<bool> cancellationTask_;
    Job<> catalogRecheck_;

    std::function<bool(bool)> actionAdmission_ = [](bool) { return true; };
    std::function<void(const SpeakerController&)> stateSink_;

    // Store reads and edits, first in, first out. Operations take threads of their own.
    Worker storeWorker_{"speakers"};
};

} // namespace orvane
