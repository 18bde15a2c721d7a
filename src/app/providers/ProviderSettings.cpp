/*
 * Holds the saved provider settings in memory and keeps them in step with the store. reload()
 * starts load(), which replaces saved_ with what read() returns. Writes go to the store first,
 * then correct saved_; save(), reconcile() and the key cleanups also call refresh() for side
 * effects. publish() copies the state into the activity facts and notifies, so it must follow a
 * change to saved_ or the busy flags. Replaced keys are deleted in quiet passes, started after a
 * load or when work that held a key ends.
 */
#include "app/providers/ProviderSettings.h"

#include "app/Activity.h"
#include "app/LibrarySession.h"
#include "base/Log.h"
#include "local/providers/NativeCredentialStore.h"
#include "local/providers/ProviderSettingsStore.h"

namespace orvane {

namespace {

using Kind = SettingsNotice::Kind;

constexpr std::string_view logCategory = "providers";

// The work that may hold a lease or a pin of a key.
KeyHolders keyHolders(const ActivityFacts& facts) {
    // The order must stay fixed, because the constructor compares two results index by index.
    return {facts.transcriptionLocked, facts.realtimeBusy, facts.realtimeLocked,   facts.summaryLocked,
            facts.titleLocked,         facts.postTestBusy, facts.realtimeTestBusy, facts.summaryTestBusy};
}

} // namespace

ProviderSettings::ProviderSettings(const AppContext& context) : context_(context) {
    reload();
    // loading_ is read when the step runs, so it waits for the latest load rather than the one
    // started above.
    context_.session.addStep(InstallStep::providerSettings, [this] { return loading_.join(); });
    // Changes arrive on a later turn than the facts, when the work that ended has let go of its key.
    context_.activity.onChange(this, [this] {
        // Only a change from held to free counts. If the summary lock falls while a title lock
        // rises, ended is still true and a pass starts. Work that merely begins starts none.
        const auto holders = keyHolders(context_.activity.facts());
        bool ended = false;
        for (std::size_t index = 0; index < holders.size(); ++index)
            ended = ended || (holders_[index] && !holders[index]);
        holders_ = holders;
        if (ended)
            deleteReplacedKeys();
    });
}

void ProviderSettings::resetNotice() {
    setNotice(saved_.pendingCleanup > 0 ? std::optional(SettingsNotice{Kind::cleanupPending}) : std::nullopt);
}

void ProviderSettings::invalidateSuccess() {
    // Only the "saved" half of this notice has lapsed, so the reminder about waiting keys stays.
    // Failures are left alone as well.
    if (notice_ && notice_->kind == Kind::savedWithCleanup)
        setNotice(SettingsNotice{Kind::cleanupPending});
    else if (notice_ && isOneOf(notice_->kind, Kind::saved, Kind::cleanupComplete, Kind::backendLocated))
        setNotice(std::nullopt);
}

void ProviderSettings::reload() {
    if (isBusy())
        return;
    invalidateSuccess();
    isLoading_ = true;
    saved_.ready = false;
    // Published before the job is spawned, so the facts show loading from the start.
    publish();
    loading_ = spawnLogged(context_.executor, load());
    // A look that is still running serves this reload too.
    if (!keyringCheck_.isRunning())
        keyringCheck_ = spawnLogged(context_.executor, checkKeyring());
}

Task<> ProviderSettings::checkKeyring() {
    const bool unavailable = co_await keyringWorker_.run([](std::stop_token stop) {
        try {
            NativeCredentialStore::candidates(stop);
            return false;
        } catch (const Error<NativeCredentialError>& error) {
            // Only a missing service counts. Any other NativeCredentialError, such as denied,
            // means that a keyring did answer, so it gives false.
            return isError(error, NativeCredentialError::unavailable);
        }
    });
    // exchange() hands back the former value, so listeners are told only when the finding has
    // changed.
    if (std::exchange(saved_.keyringUnavailable, unavailable) != unavailable)
        publish();
}

Task<> ProviderSettings::load() {
    auto contents = co_await attempt(read());
    // Cleared before either branch, since both publish and must no longer report loading.
    isLoading_ = false;
    if (!contents) {
        setNotice(SettingsNotice::failure(loadFailureLabel(exceptionOf(contents.error()))));
        publish();
        // The job must end as failed, not as if the settings had been read. saved_.ready stays
        // false from reload().
        std::rethrow_exception(contents.error());
    }
    // Compared before the move below overwrites the old configurations.
    const bool changed = contents->configurations != saved_.configurations;
    // read() does not fill in this flag, so without the copy each load would discard what
    // checkKeyring() found.
    contents->keyringUnavailable = saved_.keyringUnavailable;
    saved_ = std::move(*contents);
    resetNotice();
    publish();
    // Both signals follow publish(), so their receivers find the new settings in place.
    Q_EMIT loaded(changed);
    Q_EMIT becameReady();
    deleteReplacedKeys();
}

Task<SavedProviders> ProviderSettings::read() {
    // The first read waits for the library to open and creates the store. The writes below use
    // store_ without a check, so a read must have come before them.
    if (!store_) {
        const auto library = co_await context_.session.whenOpen().cancellable();
        store_ = std::make_shared<ProviderSettingsStore>(*library, std::make_shared<NativeCredentialStore>());
    }
    co_return co_await worker_.run([store = store_] {
        auto snapshot = store->snapshot();
        SavedProviders contents;
        contents.ready = true;
        contents.configurations = std::move(snapshot.configurations);
        contents.recordingMode = snapshot.recordingMode;
        contents.pendingCleanup = snapshot.pendingCleanup;
        contents.replacedKeyHolders = std::move(snapshot.replacedKeyHolders);
        contents.unlocated = store->unlocatedCredentials();
        return contents;
    });
}

// Takes in what a write changed besides its own subject. A failure does not undo the write, so it is only reported.
// The configurations stay: the drafts were made from them.
Task<bool> ProviderSettings::refresh() {
    auto contents = co_await attempt(read());
    // unwrap() rethrows inside bestEffort(), which turns a failed read into false; save() needs
    // that answer.
    co_return bestEffort(logCategory, [&] {
        auto fresh = unwrap(std::move(contents));
        // A load that began meanwhile takes it all in.
        if (isLoading_)
            return;
        // The read brings configurations as well, but these are kept on purpose, which is why
        // save() puts in its own result.
        fresh.configurations = saved_.configurations;
        fresh.keyringUnavailable = saved_.keyringUnavailable;
        saved_ = std::move(fresh);
        publish();
    });
}

// The caller must keep the returned guard until the write is over. Its end clears the flag and
// emits becameReady, after a failure too.
ScopeExit ProviderSettings::beginWrite() {
    isSaving_ = true;
    invalidateSuccess();
    publish();
    return ScopeExit([this] {
        isSaving_ = false;
        publish();
        Q_EMIT becameReady();
    });
}

Task<bool> ProviderSettings::save(ProviderDraft draft) {
    // If the store throws, nothing below runs: saved_ stays as it was and the error reaches the
    // caller.
    const auto result = co_await worker_.run([&](std::stop_token stop) { return store_->save(draft, stop); });
    saved_.configurations.insert_or_assign(draft.fields.purpose, result.configuration);
    // A key was just written, so the keyring answers now, whatever an earlier look found.
    if (draft.credentialEdit.kind() == CredentialEdit::Kind::replace)
        saved_.keyringUnavailable = false;
    publish();
    Q_EMIT configurationSaved(draft.fields.purpose);
    // Without a fresh count, the save result gives an estimate. If cleanup is pending, a count of
    // 0 becomes 1 and a count of 3 stays 3; otherwise it becomes 0.
    if (!co_await refresh())
        saved_.pendingCleanup = result.cleanupPending ? std::max<std::size_t>(saved_.pendingCleanup, 1) : 0;
    co_return result.cleanupPending;
}

Task<> ProviderSettings::setRecordingMode(RecordingMode mode) {
    co_await worker_.run([&] { store_->setRecordingMode(mode); });
    // Set only once the store has taken the mode, so a failed write leaves the old one in place.
    saved_.recordingMode = mode;
    publish();
}

Task<> ProviderSettings::reconcile(Uuid id, CredentialBackendTarget candidate) {
    co_await worker_.run([&](std::stop_token stop) { store_->reconcile(id, candidate, stop); });
    // Removed here as well, so that the key leaves the list even when the refresh fails.
    std::erase_if(saved_.unlocated, [&](const UnlocatedCredential& key) { return key.id == id; });
    co_await refresh();
}

Future<> ProviderSettings::cleanup() {
    // beginWrite() is called only when writing is allowed; otherwise no work is spawned.
    return (canWrite() ? spawnLogged(context_.executor, deleteUnusedKeys(beginWrite())) : Job<>()).result();
}

Task<> ProviderSettings::deleteUnusedKeys(ScopeExit) {
    // The value is the number of keys still waiting: 2 shows the reminder, 0 reports completion.
    const auto waiting = co_await attempt(worker_.run([&](std::stop_token stop) { return store_->cleanup(stop); }));
    if (waiting) {
        saved_.pendingCleanup = *waiting;
        setNotice(SettingsNotice{*waiting > 0 ? Kind::cleanupPending : Kind::cleanupComplete});
    } else {
        const std::exception& error = exceptionOf(waiting.error());
        logWarning(logCategory, "{}", error.what());
        setNotice(SettingsNotice::failure(cleanupFailureLabel(error)));
    }
    co_await refresh();
}

// A key that was replaced while a job used it waits for that job: it goes once none uses it, or at the next launch.
// Nobody asked for this, so it is not a write: the settings stay usable, and a locked keyring is left locked.
// Keys that are still in use or locked stay for a later pass, and a failure only leaves the reminder.
void ProviderSettings::deleteReplacedKeys() {
    if (saved_.pendingCleanup == 0 || !ready() || !store_)
        return;
    // The running pass may already have gone by the key that was just let go, so it is asked for
    // another round.
    if (keyCleanup_.isRunning())
        cleanupAgain_ = true;
    else
        keyCleanup_ = spawnLogged(context_.executor, deleteKeysQuietly(store_));
}

Task<> ProviderSettings::deleteKeysQuietly(std::shared_ptr<ProviderSettingsStore> store) {
    std::optional<std::size_t> waiting;
    do {
        // Cleared before the pass, so a request that arrives during it causes one more round.
        // Several such requests share that round.
        cleanupAgain_ = false;
        auto outcome = co_await attempt(
            keyringWorker_.run([store](std::stop_token stop) { return store->cleanupIfUnlocked(stop); }));
        // Without this, a failed last round would leave the count of an earlier one.
        waiting.reset();
        bestEffort(logCategory, [&] { waiting = unwrap(std::move(outcome)); });
    } while (cleanupAgain_);
    const bool reminded = notice_ && isOneOf(notice_->kind, Kind::savedWithCleanup, Kind::cleanupPending);
    // An empty value, from a failed pass, does not equal 0, so the reminder stays. Any other
    // notice is left as it is.
    if (waiting == 0 && reminded)
        setNotice(SettingsNotice{Kind::cleanupComplete});
    co_await refresh();
}

void ProviderSettings::publish() {
    const auto& live = saved_[ProviderPurpose::realtime];
    // The generation rises only when the realtime fields differ from those last published.
    // Publishing again for a busy flag keeps the number; saving another realtime model adds one.
    if (publishedLive_ != live.fields()) {
        publishedLive_ = live.fields();
        ++liveGeneration_;
    }
    context_.activity.update([&](ActivityFacts& facts) {
        facts.settingsReady = ready();
        facts.settingsLoading = isLoading_;
        facts.settingsSaving = isSaving_;
        // Goes by the effective mode, which can differ from the stored recordingMode when the
        // saved models do not support it.
        facts.liveChosen = saved_.capabilities().effectiveMode(saved_.recordingMode) == RecordingMode::realtime;
        facts.liveSettingsGeneration = liveGeneration_;
        facts.savedLiveEngine = live.fields().usesLocalASR() ? LiveEngine::onDevice : LiveEngine::cloud;
        // False without a credential, and also when the credential does not cover the service
        // named by the saved fields.
        facts.liveCredentialAllowed = live.credential() && live.credential()->allowsService(live.fields());
        facts.liveModelName =
            live.fields().xASRModel.transform([](XASRModel model) { return std::string(displayName(model)); });
    });
    notify();
}

} // namespace orvane
