/*
 * Drives the speaker work on the selected recording: analysing it, remembering a voice, comparing
 * a clip, and editing the people in the store. The first three go through perform(), which spawns
 * operate() and hands its end to complete(); edits go through mutation() on the store's worker. A
 * coroutine may resume after the binding, the selection or the operation has changed, so their ids
 * are copied before a wait and compared after it, and a late result is dropped. Until bind() has
 * succeeded, operations and edits are declined.
 */
#include "app/speakers/SpeakerController.h"

#include "app/FailureCause.h"

#include <mutex>

namespace orvane {
namespace {

// While another program holds the library, the people are read again this often, so that the words that say so go
// once the hold does.
constexpr auto heldLibraryRecheck = 2s;

// Wraps the wait for a job in a task, which attempt() can turn into an outcome, so that a failed
// job reaches the caller as a value and not as an exception.
template <class T>
Task<T> resultOf(Job<T> job) {
    co_return co_await job;
}

// Awaits each job that is there, in turn, whatever its end.
Task<bool> joinCancelled(Job<std::optional<SpeakerAnalysisSnapshot>> operation,
                         Job<std::optional<SpeakerAnalysisSnapshot>> edit, std::shared_ptr<SpeakerService> service) {
    // The stop token reaches the service's running call, which ends it.
    operation.cancel();
    // A default handle stands for no job, and never ends.
    if (operation)
        co_await operation.join();
    // The edit is waited for but not cancelled here, so a store change already under way can run
    // to its end.
    if (edit)
        co_await edit.join();
    // Asked after both jobs have ended: the service may still be busy then, and the caller keeps
    // that as pending_, which holds off edits.
    co_return service->busy();
}

} // namespace

// Carries the newest progress of an analysis from the service's thread to the main thread; older values that
// were not yet shown are dropped, so the service never waits for the interface.
class SpeakerController::ProgressRelay : public std::enable_shared_from_this<ProgressRelay> {
public:
    ProgressRelay(ExecutorPtr executor, std::function<void(SpeakerAnalysisProgress)> apply)
        : executor_(std::move(executor)), apply_(std::move(apply)) {}

    // Any thread.
    void report(SpeakerAnalysisProgress progress) {
        const std::scoped_lock lock(mutex_);
        newest_ = progress;
        // At most one delivery is under way. Three reports made before the main thread gets to run
        // post once, and that delivery shows the third.
        if (std::exchange(posted_, true))
            return;
        executor_->post([self = shared_from_this()] { self->deliver(); });
    }

    // Main thread. Nothing is applied afterwards.
    void finish() { apply_ = nullptr; }

private:
    void deliver() {
        std::optional<SpeakerAnalysisProgress> value;
        {
            const std::scoped_lock lock(mutex_);
            // The value is taken and the flag cleared under one lock, so a report that comes later
            // posts again and is not lost. The callback runs after the lock is released, so it
            // cannot hold up the reporting thread.
            value = std::exchange(newest_, std::nullopt);
            posted_ = false;
        }
        if (value && apply_)
            apply_(*value);
    }

    const ExecutorPtr executor_;
    // Touched on the main thread alone, hence outside the lock. It holds the operation, which
    // holds this relay, so finish() must clear it or neither would be freed.
    std::function<void(SpeakerAnalysisProgress)> apply_;
    std::mutex mutex_;
    std::optional<SpeakerAnalysisProgress> newest_;
    bool posted_ = false;
};

// What one analysis, voiceprint or comparison works with, fixed when it starts.
struct SpeakerController::Operation {
    Uuid recordingID;
    // At most one of the intent and the clip is set: an intent remembers a voice, a clip is
    // compared, and neither means an analysis.
    std::optional<SpeakerRememberIntent> intent;
    std::optional<MeetingSpeakers::Clip> clip;
    bool enhanced = false;
    // The analysis shown and the state of the people when the operation began. Later steps check
    // against these, not against what is shown by then.
    std::optional<SpeakerAnalysisToken> token;
    std::optional<std::int64_t> catalogRevision;
    SpeakerModelUse model;
    std::shared_ptr<SpeakerService> service;
    std::shared_ptr<SpeakerStore> store;
    // Copies of the controller's ids at the start. Once one of them differs, the operation has
    // been replaced, cancelled, or left behind by another selection or library.
    Uuid owner;
    Uuid domain;
    Uuid selection;
    std::shared_ptr<ProgressRelay> progress;

    bool analysis() const { return !intent && !clip; }
};

SpeakerController::SpeakerController(ExecutorPtr executor) : executor_(std::move(executor)) {}

void SpeakerController::update() {
    notify();
    if (stateSink_)
        stateSink_(*this);
}

bool SpeakerController::isNemotronSnapshot() const {
    return nemotronDigest_ && snapshot_ && snapshot_->token.modelDigest == *nemotronDigest_;
}

// Voices are remembered with the standard model, whose digest is the enrollment digest. An
// analysis made by the enhanced model is accepted as well where bind() noted that model's digest.
bool SpeakerController::canRememberSnapshot() const {
    if (!enrollmentDigest_)
        return false;
    return (snapshot_ && snapshot_->token.modelDigest == *enrollmentDigest_) || isNemotronSnapshot();
}

bool SpeakerController::showsRecordingOf(const SpeakerAnalysisToken& token) const {
    return selectedID_ == token.source.recordingID;
}

std::string SpeakerController::message(const std::exception& error) {
    if (isCancelled(error))
        return "本地处理已取消";
    // The cause in the library is looked for before the error codes, since it says more. An error
    // that carries no speaker code falls through to the general sentence at the end.
    if (const auto cause = libraryCauseTextOf(error))
        return *cause + "，本地处理未完成，资料已保留";
    switch (errorCode<SpeakerError>(error).value_or(SpeakerError::unavailable)) {
    case SpeakerError::modelMissing:
        return "请先安装本地说话人模型";
    case SpeakerError::invalidModel:
        return "模型版本已变更，请重新确认";
    case SpeakerError::invalidSource:
    case SpeakerError::conflict:
        return "资料或人物已变更，请重新确认";
    case SpeakerError::noCleanSpeech:
        return "需选择六至三十秒的干净单人发言";
    case SpeakerError::noSpeech:
        return "没有检测到说话声，未区分说话人";
    case SpeakerError::cancelled:
        return "本地处理已取消";
    case SpeakerError::resourceLimit:
        return "达到本地说话人资源上限";
    default:
        return "本地处理未完成，资料已保留";
    }
}

// Binding and selection.

Task<bool> SpeakerController::bind(SpeakerBinding binding) {
    // Marks this call as the newest. Another bind() or a detach() during the wait below replaces
    // the id, and this call then gives up without touching what they set.
    binding_ = Uuid::random();
    const Uuid mine = binding_;
    // Cleared before the wait, so that no operation or edit can start on the old library while its
    // work is being stopped.
    ready_ = false;
    update();
    co_await cancel();
    if (binding_ != mine || sourceLocked())
        co_return false;

    snapshot_.reset();
    catalog_.reset();
    catalogFailure_.reset();
    selectedID_.reset();
    selection_ = Uuid::random();
    library_ = std::move(binding.library);
    store_ = std::move(binding.store);
    domain_ = binding.domain;
    models_ = std::move(binding.standard);
    enhancedModels_ = std::move(binding.enhanced);
    usesEnhancedModel_ = binding.useEnhanced && enhancedModels_;
    // The binding must bring a standard model. Its digest decides which analyses and voice
    // templates can be used for remembering and comparing.
    enrollmentDigest_ = models_->digest;
    nemotronDigest_ =
        enhancedModels_ && enhancedModels_->enhancedKind ? std::optional(enhancedModels_->digest) : std::nullopt;
    suggestion_.reset();
    // The service belongs to one store, so a new store gets a new one. An operation still ending
    // keeps the old service and store alive through its own pointers.
    service_ = std::make_shared<SpeakerService>(store_);
    ready_ = true;
    update();
    co_await reloadPeople();
    co_return true;
}

void SpeakerController::detach() {
    if (sourceLocked())
        return;
    // Renewing these ids makes a bind, a selection, a read of the people or a delayed retry that
    // is still waiting drop its result when it resumes.
    binding_ = Uuid::random();
    domain_ = Uuid::random();
    selection_ = Uuid::random();
    catalogRequest_ = Uuid::random();
    ready_ = false;
    snapshot_.reset();
    catalog_.reset();
    catalogFailure_.reset();
    selectedID_.reset();
    library_.reset();
    store_.reset();
    models_.reset();
    service_.reset();
    enhancedModels_.reset();
    enrollmentDigest_.reset();
    nemotronDigest_.reset();
    usesEnhancedModel_ = false;
    suggestion_.reset();
    update();
}

void SpeakerController::invalidateSelection(std::optional<Uuid> id) {
    // A new id even for a recording selected before: on going from A to B and back to A, the first
    // read of A is still recognised as late, which the recording's id alone would not show.
    selection_ = Uuid::random();
    selectedID_ = id;
    snapshot_.reset();
    notice_.reset();
    suggestion_.reset();
    // This only asks the operation to stop, as nothing can be awaited here; select() waits for its
    // end through cancel().
    task_.cancel();
    update();
}

Task<> SpeakerController::select(std::optional<Uuid> id) {
    if (selectedID_ != id)
        invalidateSelection(id);
    // Also done when the same recording is selected again: running work is stopped and the
    // snapshot is read anew, though the selection keeps its id.
    co_await cancel();
    if (!id || !store_)
        co_return;
    const Uuid selection = selection_;
    const Uuid domain = domain_;
    const auto found = co_await attempt(published(*id));
    if (domain_ != domain || selection_ != selection || selectedID_ != id || sourceLocked())
        co_return;
    // A read that failed and a recording without a published analysis look the same here: no
    // snapshot, and no notice.
    snapshot_ = found ? *found : std::nullopt;
    update();
    co_await reloadPeople();
}

Task<> SpeakerController::reloadPeople() {
    if (!store_)
        co_return;
    const Uuid domain = domain_;
    // The newest read wins. When two overlap, the older one finds another id on its return and
    // leaves the list alone.
    catalogRequest_ = Uuid::random();
    const Uuid request = catalogRequest_;
    auto loaded = co_await attempt(storeWorker_.run([store = store_] { return store->catalog(); }));
    if (domain_ != domain || catalogRequest_ != request)
        co_return;
    if (loaded) {
        catalog_ = std::move(*loaded);
        catalogFailure_.reset();
    } else {
        // After a failure the people read last stay in place beside the reason. Only a library
        // held by another program is tried again on its own; other failures wait for the next
        // reload.
        const auto held = heldLibraryCauseTextOf(exceptionOf(loaded.error()));
        catalogFailure_ = withCauseSentence("无法读取说话人库", held);
        if (held)
            catalogRecheck_ = spawnLogged(executor_, reloadPeopleLater(request));
    }
    update();
}

// Unless the people were read again meanwhile, or the library went.
Task<> SpeakerController::reloadPeopleLater(Uuid request) {
    co_await sleepFor(heldLibraryRecheck);
    if (catalogRequest_ == request)
        co_await reloadPeople();
}

// Changes the choice for the next analysis. perform() copies the model when it starts, and it uses
// the standard one for remembering and comparing whatever is chosen here.
bool SpeakerController::selectEnhancedModel(bool enhanced) {
    if (!ready_ || sourceLocked() || !actionAdmission_(enhanced))
        return false;
    if (enhanced && !enhancedModels_)
        return false;
    usesEnhancedModel_ = enhanced;
    update();
    return true;
}

Task<std::optional<SpeakerAnalysisSnapshot>> SpeakerController::published(Uuid id) {
    // The closure shares ownership of the store, so a detach() during the read cannot take it
    // away.
    return storeWorker_.run([store = store_, id](const std::stop_token& stop) { return store->published(id, stop); });
}

// Operations.

Task<> SpeakerController::analyze(Uuid id) {
    co_await perform(id, std::nullopt, std::nullopt);
}

Task<SpeakerEditResult> SpeakerController::remember(SpeakerRememberIntent intent) {
    // Taken out beforehand, because the intent is moved in the call below and the order in which
    // arguments are evaluated is not fixed.
    const Uuid id = intent.clip.token.source.recordingID;
    return perform(id, std::move(intent), std::nullopt);
}

Task<SpeakerEditResult> SpeakerController::compare(MeetingSpeakers::Clip clip, SpeakerAnalysisToken token) {
    if (!snapshot_ || snapshot_->token != token)
        co_return SpeakerEditResult::declined;
    // Without a template made under the enrollment digest there is nothing to compare with, so the
    // operation is not started.
    if (!canRememberSnapshot() || !catalog_ ||
        std::ranges::none_of(catalog_->templates,
                             [&](const SpeakerVoiceTemplate& each) { return each.modelDigest == enrollmentDigest_; }))
        co_return SpeakerEditResult::declined;
    if (clip.startFrame >= clip.endFrame)
        co_return SpeakerEditResult::declined;
    co_return co_await perform(token.source.recordingID, std::nullopt, clip);
}

void SpeakerController::clearSuggestion() {
    if (!suggestion_)
        return;
    suggestion_.reset();
    update();
}

// The common path of the three operations. From the check below to the spawn nothing is awaited,
// so no other coroutine on this thread can start an operation in between.
Task<SpeakerEditResult> SpeakerController::perform(Uuid id, std::optional<SpeakerRememberIntent> intent,
                                                   std::optional<MeetingSpeakers::Clip> clip) {
    const bool analysis = !intent && !clip;
    const bool enhanced = analysis && usesEnhancedModel_;
    const auto stop = co_await currentStopToken();
    if (stop.stop_requested() || !ready_ || sourceLocked() || selectedID_ != id || !actionAdmission_(enhanced) ||
        !service_ || !models_ || !store_)
        co_return SpeakerEditResult::declined;

    auto operation = std::make_shared<Operation>();
    operation->recordingID = id;
    operation->intent = std::move(intent);
    operation->clip = clip;
    operation->enhanced = enhanced;
    activeEnhanced_ = enhanced;
    // An analysis shows empty progress at once, before the first report; the other two show none.
    progress_ = analysis ? std::optional(SpeakerAnalysisProgress{}) : std::nullopt;
    comparing_ = clip.has_value();
    suggestion_.reset();
    operation->token = snapshot_ ? std::optional(snapshot_->token) : std::nullopt;
    operation->catalogRevision = catalog_ ? std::optional(catalog_->revision) : std::nullopt;
    busy_ = true;
    cancelling_ = false;
    notice_.reset();
    owner_ = Uuid::random();
    update();

    operation->model = enhanced && enhancedModels_ ? *enhancedModels_ : *models_;
    operation->service = service_;
    operation->store = store_;
    operation->owner = owner_;
    operation->domain = domain_;
    operation->selection = selection_;
    // Progress posted before a cancel or a change of selection may arrive after it, so it is
    // checked against the current ids. A value equal to the one shown causes no update.
    operation->progress = std::make_shared<ProgressRelay>(executor_, [this, operation](SpeakerAnalysisProgress value) {
        if (owner_ != operation->owner || selection_ != operation->selection || !busy_ || cancelling_ ||
            progress_ == value)
            return;
        progress_ = value;
        update();
    });

    task_ = spawn(executor_, operate(operation));
    // Kept apart from the member, which settleCancellation() may reset while this call still
    // waits.
    const Job<Snapshot> task = task_;
    Outcome<Snapshot> result;
    {
        // The operation is a job of its own, so stopping the caller would not reach it. The
        // callback passes the stop on, and is gone before complete() runs.
        const std::stop_callback forward(stop, [task] { task.cancel(); });
        result = co_await attempt(resultOf(task));
    }
    // Shielded, so that a cancelled caller cannot keep complete() from clearing the busy state.
    co_return co_await shielded(complete(std::move(operation), std::move(result)));
}

Task<std::optional<SpeakerAnalysisSnapshot>> SpeakerController::operate(std::shared_ptr<Operation> operation) {
    co_await checkCancelled();
    const SpeakerModelUse& model = operation->model;
    // A model that brings no check counts as not installed.
    const bool installed = co_await runOnOwnThread([ready = model.ready] { return ready && ready(); });
    require(installed, SpeakerError::modelMissing);
    const std::string digest = model.digest;
    const auto& service = operation->service;

    if (operation->analysis()) {
        co_return co_await runOnOwnThread(
            [service, id = operation->recordingID, digest, backend = model.makeBackend(),
             progress = operation->progress](const std::stop_token& stop) mutable -> Snapshot {
                return service->analyze(
                    id, digest, std::move(backend),
                    [progress](SpeakerAnalysisProgress value) { progress->report(value); }, stop);
            });
    }

    // Asked again after the wait above: the snapshot shown must still be the one the operation
    // began with, and its model and preprocessing must suit the voiceprint.
    const auto& token = operation->token;
    require(token && snapshot_ && snapshot_->token == *token && canRememberSnapshot() && enrollmentDigest_ &&
                *enrollmentDigest_ == digest && token->source.preprocessing == SpeakerLimits::preprocessing,
            SpeakerError::invalidModel);

    if (operation->intent) {
        require(operation->intent->clip.token == *token, SpeakerError::invalidModel);
        co_await runOnOwnThread([service, intent = *operation->intent, digest,
                                 backend = model.makeBackend()](const std::stop_token& stop) mutable {
            service->remember(intent, std::move(backend), digest, stop);
        });
        // Remembering hands back no snapshot here, so the published one is read again for
        // complete() to show.
        co_return co_await published(operation->recordingID);
    }

    // The people had not been read when the comparison began. It ends without a suggestion, which
    // complete() reports as no match.
    if (!operation->catalogRevision)
        co_return co_await published(operation->recordingID);
    const MeetingSpeakers::Clip& clip = *operation->clip;
    const SpeakerClip compared{*token, clip.speakerID, {clip.startFrame, clip.endFrame}, *operation->catalogRevision};
    const auto candidate = co_await runOnOwnThread(
        [service, compared, digest, backend = model.makeBackend()](const std::stop_token& stop) mutable {
            return service->compare(compared, std::move(backend), digest, stop);
        });
    co_await checkCancelled();
    // The comparison ran on another thread meanwhile. A suggestion for a replaced operation or
    // another selection must not be shown, so it ends as cancelled.
    require(owner_ == operation->owner && selection_ == operation->selection && !cancelling_, SpeakerError::cancelled);
    suggestion_ = candidate;
    update();
    co_return co_await published(operation->recordingID);
}

Task<SpeakerEditResult> SpeakerController::complete(std::shared_ptr<Operation> operation, Outcome<Snapshot> result) {
    const auto finish = [&] { operation->progress->finish(); };
    // The selection is left out: an operation whose recording is no longer selected must still
    // clear the busy state. Where this is false, the cancellation has settled the state or is
    // about to, and nothing here may touch it.
    const auto current = [&] { return owner_ == operation->owner && domain_ == operation->domain && !cancelling_; };
    if (!current()) {
        finish();
        co_return SpeakerEditResult::declined;
    }
    const bool stillBusy = operation->service->busy();
    Snapshot reloaded;
    // After a failure the view goes back to what the store has published. That read is another
    // wait, so the check is made a second time.
    if (!result) {
        auto read = co_await attempt(published(operation->recordingID));
        if (read)
            reloaded = std::move(*read);
    }
    if (!current()) {
        finish();
        co_return SpeakerEditResult::declined;
    }

    pending_ = stillBusy;
    busy_ = false;
    task_ = {};
    cancelling_ = false;
    progress_.reset();
    comparing_ = false;
    // While the service is still at work, the kind of model it uses stays on record.
    if (!stillBusy)
        activeEnhanced_.reset();
    // Only a result published for the recording still selected counts; a comparison is done when it found someone.
    SpeakerEditResult outcome = SpeakerEditResult::declined;
    if (selection_ == operation->selection && selectedID_ == operation->recordingID) {
        if (!result) {
            suggestion_.reset();
            notice_ = message(exceptionOf(result.error()));
            snapshot_ = std::move(reloaded);
            outcome = SpeakerEditResult::failed;
        } else {
            snapshot_ = std::move(*result);
            if (operation->intent) {
                notice_ = "声音特征已在本机保存";
            } else if (operation->clip) {
                // The suggestion was set by operate() before the last read. If the published
                // analysis is no longer the one compared, its speakers may differ and the
                // suggestion is dropped.
                if ((snapshot_ ? std::optional(snapshot_->token) : std::nullopt) != operation->token)
                    suggestion_.reset();
                notice_ = suggestion_ ? std::nullopt : std::optional<std::string>("这段发言没有可靠的声纹匹配");
            } else {
                notice_.reset();
            }
            outcome = !operation->clip || suggestion_ ? SpeakerEditResult::done : SpeakerEditResult::failed;
        }
    }
    update();
    co_await reloadPeople();
    finish();
    co_return outcome;
}

Task<> SpeakerController::cancel() {
    if (!service_)
        co_return;
    const Uuid owner = owner_;
    const Uuid domain = domain_;
    // With nothing to stop, settle in this turn: a selection must not hold the source even for a moment.
    if (!cancellationTask_.isRunning() && !task_ && !catalogTask_) {
        settleCancellation(service_->busy(), owner, domain);
        co_return;
    }
    // Callers that come while a cancellation runs share it, so the jobs are stopped and joined
    // once.
    if (!cancellationTask_.isRunning()) {
        cancelling_ = true;
        update();
        cancellationTask_ = spawn(executor_, joinCancelled(task_, catalogTask_, service_));
    }
    const bool stillBusy = co_await Job<bool>(cancellationTask_);
    settleCancellation(stillBusy, owner, domain);
}

void SpeakerController::settleCancellation(bool stillBusy, const Uuid& token, const Uuid& domain) {
    // Of several callers that waited together, the first settles and renews the owner; the others
    // then find another owner and change nothing.
    if (owner_ != token || domain_ != domain)
        return;
    pending_ = stillBusy;
    busy_ = false;
    task_ = {};
    // The stopped operation's complete() sees by this that it has been replaced, and declines
    // without touching the state.
    owner_ = Uuid::random();
    cancellationTask_ = {};
    cancelling_ = false;
    progress_.reset();
    comparing_ = false;
    suggestion_.reset();
    if (!stillBusy)
        activeEnhanced_.reset();
    update();
}

// Edits.

Task<SpeakerEditResult> SpeakerController::mutation(bool allowDuringAnalysis, Edit edit) {
    // Edits are declined during an analysis, but for forget(), which passes true. The flag set
    // below keeps a second edit out until this one has ended.
    if (!ready_ || cancelling_ || mutating_ || pending_ || (!allowDuringAnalysis && busy_) || !store_)
        co_return SpeakerEditResult::declined;
    mutating_ = true;
    suggestion_.reset();
    update();
    const std::optional<Uuid> selectedID = selectedID_;
    const Uuid selection = selection_;
    // An analysis that this edit stopped says so meanwhile, and a success must not wipe that out.
    const std::optional<std::string> noticeBefore = notice_;

    // Kept as a member so that cancel() can wait for the edit before the library or the selection
    // goes on.
    catalogTask_ = spawn(executor_, storeWorker_.run([store = store_, edit = std::move(edit)](
                                                         const std::stop_token& stop) { return edit(*store, stop); }));
    auto outcome = co_await attempt(resultOf(catalogTask_));
    mutating_ = false;
    catalogTask_ = {};
    // The edit stands in the store whatever is selected by now; only its notice and snapshot are
    // held back from another recording.
    if (selection_ == selection && selectedID_ == selectedID) {
        if (!outcome) {
            notice_ = message(exceptionOf(outcome.error()));
        } else {
            // An edit of the people alone returns nothing, and the snapshot shown stays.
            if (*outcome)
                snapshot_ = std::move(*outcome);
            if (notice_ == noticeBefore)
                notice_.reset();
        }
    }
    update();
    co_await reloadPeople();
    // Says how the store change ended, even if the selection has moved on; complete() counts a
    // result only for the recording still selected.
    co_return outcome ? SpeakerEditResult::done : SpeakerEditResult::failed;
}

Task<SpeakerEditResult> SpeakerController::createPerson(std::string name) {
    return mutation(false, [name](SpeakerStore& store, const std::stop_token&) -> Snapshot {
        store.createPerson(name);
        return std::nullopt;
    });
}

Task<SpeakerEditResult> SpeakerController::renamePerson(SpeakerPerson person, std::string name) {
    return mutation(false, [person, name](SpeakerStore& store, const std::stop_token&) -> Snapshot {
        store.renamePerson(person.id, name, person.revision);
        return std::nullopt;
    });
}

Task<SpeakerEditResult> SpeakerController::forget(SpeakerPerson person, bool deletePerson) {
    return mutation(
        true,
        [person, deletePerson, selected = selectedID_](SpeakerStore& store, const std::stop_token& stop) -> Snapshot {
            store.forget(person.id, person.revision, deletePerson);
            // The selected recording is read in the same job, right after the change, so the
            // snapshot shown agrees with the people that are left.
            return selected ? store.published(*selected, stop) : std::nullopt;
        });
}

Task<SpeakerEditResult> SpeakerController::nameSlot(Uuid slot, SpeakerAnalysisToken token, std::optional<Uuid> personID,
                                                    std::string name, std::int64_t catalogRevision, bool createPerson) {
    if (!showsRecordingOf(token))
        co_return SpeakerEditResult::declined;
    const SpeakerEdits::Assign assign{.slotID = slot,
                                      .personID = personID,
                                      .name = personID ? std::nullopt : std::optional(std::move(name)),
                                      .createPerson = createPerson,
                                      .catalogRevision = catalogRevision};
    co_return co_await mutation(false, [token, assign](SpeakerStore& store, const std::stop_token&) -> Snapshot {
        return store.edit(token, assign);
    });
}

Task<SpeakerEditResult> SpeakerController::correct(SpeakerAnalysisToken token, SpeakerCorrection change) {
    // Stricter than the other edits of a recording: the token must be that of the snapshot shown,
    // not just of the same recording.
    if (!showsRecordingOf(token) || !snapshot_ || snapshot_->token != token)
        co_return SpeakerEditResult::declined;
    const SpeakerEdit edit = std::visit([](const auto& correction) { return SpeakerEdit(correction); }, change);
    co_return co_await mutation(false, [token, edit](SpeakerStore& store, const std::stop_token&) -> Snapshot {
        return store.edit(token, edit);
    });
}

Task<SpeakerEditResult> SpeakerController::confirm(SpeakerCandidate candidate, SpeakerAnalysisToken token) {
    if (!showsRecordingOf(token))
        co_return SpeakerEditResult::declined;
    co_return co_await mutation(false, [token, candidate](SpeakerStore& store, const std::stop_token&) -> Snapshot {
        return store.edit(token, SpeakerEdits::Confirm{candidate});
    });
}

Task<SpeakerEditResult> SpeakerController::reject(SpeakerCandidate candidate, SpeakerAnalysisToken token) {
    if (!showsRecordingOf(token))
        co_return SpeakerEditResult::declined;
    // A rejection needs the slot and the revision of the people it was suggested under, where a
    // confirmation passes the whole candidate.
    const SpeakerEdits::Reject reject{candidate.slotID, candidate.catalogRevision};
    co_return co_await mutation(false, [token, reject](SpeakerStore& store, const std::stop_token&) -> Snapshot {
        return store.edit(token, reject);
    });
}

// Has the store make the intent that remember() takes. It does not pass through mutation(), so it
// neither marks an edit as running nor reads the people again.
Task<std::optional<SpeakerRememberIntent>>
SpeakerController::intent(Uuid slot, SpeakerAnalysisToken token, std::int64_t start, std::int64_t end, bool consent) {
    if (!showsRecordingOf(token) || sourceLocked() || !store_)
        co_return std::nullopt;
    const Uuid domain = domain_;
    const Uuid selection = selection_;
    auto made = co_await attempt(storeWorker_.run([store = store_, token, slot, start, end, consent] {
        return store->rememberIntent(token, slot, {start, end}, consent);
    }));
    // If the library or the selection changed during the wait, a failure is not shown and an
    // intent that was made is dropped, as it belongs to a recording no longer in view.
    const bool current = domain_ == domain && selection_ == selection;
    if (!made) {
        if (current) {
            notice_ = message(exceptionOf(made.error()));
            update();
        }
        co_return std::nullopt;
    }
    if (!current || !showsRecordingOf(token))
        co_return std::nullopt;
    co_return std::move(*made);
}

} // namespace orvane
