/*
 * Keeps one editable draft per purpose and decides when the settings window may leave it by
 * changing page, closing or quitting. A request goes ahead, is refused, or is parked in
 * pendingIntent_ behind the prompt; resolve() then saves or discards, and proceed() carries the
 * intent out. Edits go through update(), which touches only the draft of the page shown. Saves are
 * coroutines that hold the write of ProviderSettings, whose signals make the drafts be rebuilt
 * from the saved configurations.
 */
#include "app/providers/ProviderSettingsController.h"

#include "app/Notice.h"
#include "app/QuitGate.h"
#include "app/providers/DraftEdits.h"
#include "base/Log.h"
#include "base/ResolvedFuture.h"
#include "core/providers/ProviderEndpoints.h"

namespace orvane {

namespace {

using Intent = SettingsIntent::Kind;

} // namespace

ProviderSettingsController::ProviderSettingsController(const AppContext& context, ProviderSettings& providers)
    : context_(context), providers_(providers) {
    // Fills drafts_ for every purpose before anything reads it; lookups use at(), which throws for
    // a missing entry.
    adoptLoaded(false);
    providers_.onChange(this, [this] { notify(); });
    connect(&providers_, &ProviderSettings::loaded, this, &ProviderSettingsController::adoptLoaded);
    connect(&providers_, &ProviderSettings::configurationSaved, this, &ProviderSettingsController::resetDraft);
    context_.quitGate.addVeto([this] { return request(SettingsIntent::terminate()); });
}

bool ProviderSettingsController::request(SettingsIntent intent) {
    if (intent.target != page_)
        Q_EMIT testsInvalidated();
    Q_EMIT visibilityReset();

    // With no unsaved edits a running load gives no reason to keep the window or the program open;
    // the busy test below would refuse both.
    if (intent.kind != Intent::page && providers_.isLoading() && !hasDirty())
        return true;
    // The approval is good for one close: exchange clears it as it is read, so a later close is
    // checked afresh.
    if (intent.kind == Intent::close && std::exchange(closeApproved_, false))
        return true;
    if (providers_.isBusy() || pendingIntent_)
        return false;
    closeApproved_ = false;
    if (intent.target == page_)
        return true;
    // Quitting counts unsaved edits on every page, while a page change or a close looks only at
    // the page shown.
    if (intent.kind == Intent::terminate ? hasDirty() : dirty()) {
        setPrompt(intent);
        return false;
    }
    if (intent.target)
        show(*intent.target);
    return true;
}

void ProviderSettingsController::resolve(DraftDecision decision) {
    if (!promptPresented_)
        return;
    // The prompt is gone from the screen, so an answer that cannot be carried out must not leave it pending.
    if (decision == DraftDecision::cancel || providers_.isBusy() || (decision == DraftDecision::save && !canSave()))
        return setPrompt(std::nullopt);
    set(promptPresented_, false);
    // Only promptPresented_ has been lowered: pendingIntent_ stays set, so that saveAndProceed()
    // still finds where to go after the save.
    if (decision == DraftDecision::save) {
        spawnLogged(context_.executor, saveAndProceed(saveDraft(*currentDraft(), beginSave())));
        return;
    }
    discard(pendingIntent_->kind == Intent::terminate);
    proceed();
}

const ProviderDraft* ProviderSettingsController::currentDraft() const {
    const auto purpose = purposeOf(page_);
    return purpose ? &drafts_.at(*purpose) : nullptr;
}

bool ProviderSettingsController::hasDirty() const {
    return std::ranges::any_of(drafts_, [](const auto& entry) { return entry.second.isDirty(); });
}

void ProviderSettingsController::update(const std::function<void(ProviderDraft&)>& edit,
                                        std::optional<ProviderPurpose> purpose) {
    const auto shown = purposeOf(page_);
    if (providers_.isBusy() || !shown || purpose.value_or(*shown) != *shown)
        return;
    auto& stored = drafts_.at(*shown);
    // The edit runs on a copy, so one that changes nothing can be recognised and has no side
    // effects.
    auto edited = stored;
    edit(edited);
    const bool moved = edited.fields.authority() != stored.fields.authority() ||
                       edited.fields.destinations() != stored.fields.destinations();
    // A key chosen for one destination must not follow the draft to another. With a replace edit
    // pending, a change of the destinations alone gives moved = true and an equal credentialEdit,
    // so the choice falls back to keep. An edit that also sets a different credentialEdit keeps
    // its choice.
    const bool withdrawsKey = moved && edited.credentialEdit == stored.credentialEdit;
    if (withdrawsKey)
        edited.credentialEdit = CredentialEdit::keep();
    if (edited == stored)
        return;

    set(stored, std::move(edited));
    pendingTest_.reset();
    providers_.invalidateSuccess();
    Q_EMIT testsInvalidated();
    if (withdrawsKey)
        Q_EMIT visibilityReset();
}

std::string ProviderSettingsController::editingSecret() const {
    return currentDraft() ? currentDraft()->credentialEdit.secret() : "";
}

void ProviderSettingsController::setEditingSecret(const std::string& text) {
    update([&](ProviderDraft& draft) {
        draft.credentialEdit = text.empty() ? CredentialEdit::keep() : CredentialEdit::replace(text);
    });
}

void ProviderSettingsController::reuseKey(ProviderPurpose from) {
    // The list holds only purposes that have a located key, which is what makes dereferencing
    // credential() below valid.
    if (std::ranges::count(reusableKeys(), from) == 0)
        return;
    Q_EMIT visibilityReset();
    update([&](ProviderDraft& draft) {
        draft.credentialEdit = CredentialEdit::reuse(*providers_.saved()[from].credential());
    });
}

void ProviderSettingsController::selectManagedOrigin(const std::optional<std::string>& origin) {
    if (page_ != SettingsPage::transcription || hasCloudEdits())
        return;
    Q_EMIT visibilityReset();
    update([&](ProviderDraft& draft) { draftEdits::selectManagedOrigin(draft, origin); });
}

void ProviderSettingsController::useLocalASR(const std::string& locale, const std::optional<LocalPostModel>& post,
                                             bool discardCloudEdits) {
    if (page_ != SettingsPage::summary && (discardCloudEdits || !hasCloudEdits()))
        update([&](ProviderDraft& draft) { draftEdits::useLocalASR(draft, locale, post); });
}

void ProviderSettingsController::cancelDraft() {
    if (providers_.isBusy())
        return;
    discard(false);
    setPrompt(std::nullopt);
    closeApproved_ = false;
    Q_EMIT visibilityReset();
}

Future<bool> ProviderSettingsController::save() {
    if (canSave())
        return spawn(context_.executor, saveDraft(*currentDraft(), beginSave())).result();
    return resolvedFuture(false);
}

std::optional<std::string> ProviderSettingsController::serviceDestination() const {
    return currentDraft() ? endpoints::service(currentDraft()->fields) : std::nullopt;
}

std::vector<ProviderPurpose> ProviderSettingsController::reusableKeys() const {
    return currentDraft() ? providers_.saved().reusableKeys(*currentDraft()) : std::vector<ProviderPurpose>();
}

std::optional<std::string> ProviderSettingsController::draftIssue() const {
    return currentDraft() ? providers_.saved().draftIssue(*currentDraft()) : std::nullopt;
}

bool ProviderSettingsController::hasCloudEdits() const {
    return currentDraft() && draftEdits::hasCloudEdits(*currentDraft());
}

std::string ProviderSettingsController::status(ProviderPurpose purpose) const {
    const auto tested = tested_.find(purpose);
    return providers_.saved().status(purpose, tested == tested_.end() ? std::nullopt : tested->second);
}

void ProviderSettingsController::noteTest(std::string result, const ProviderDraft& tested) {
    if (!currentDraft() || *currentDraft() != tested)
        return;
    // A result for unsaved fields waits in pendingTest_ until saveDraft() has stored that same
    // draft; one for an unchanged draft labels the saved configuration at once.
    if (tested.isDirty())
        pendingTest_ = {tested, std::move(result)};
    else
        set(tested_[tested.fields.purpose], std::move(result));
}

void ProviderSettingsController::reload() {
    if (!providers_.store() || providers_.isBusy() || hasDirty())
        return;
    Q_EMIT testsInvalidated();
    providers_.reload();
}

void ProviderSettingsController::retrySettingsLoad() {
    if (!providers_.loadFailed())
        return;
    if (!providers_.store())
        return context_.notice.show("设置和资料库都没能打开，请退出 Orvane 后重新打开");
    // The drafts go first because reload() does nothing while one is dirty. They could not be
    // saved anyway, as canWrite() needs loaded settings.
    discard(true);
    reload();
}

void ProviderSettingsController::adoptLoaded(bool configurationsChanged) {
    // Test labels survive a reload that brought the same configurations; the drafts and a waiting
    // result do not.
    if (configurationsChanged)
        tested_.clear();
    pendingTest_.reset();
    for (const auto purpose : allCases<ProviderPurpose>())
        resetDraft(purpose);
    setPrompt(std::nullopt);
    closeApproved_ = false;
}

void ProviderSettingsController::resetDraft(ProviderPurpose purpose) {
    drafts_.insert_or_assign(purpose, ProviderDraft(providers_.saved()[purpose]));
    notify();
}

void ProviderSettingsController::discard(bool everyDraft) {
    pendingTest_.reset();
    for (const auto purpose : allCases<ProviderPurpose>())
        if (everyDraft || purposeOf(page_) == purpose)
            resetDraft(purpose);
    // The reason why the settings are not there stays until they are.
    if (providers_.ready())
        providers_.resetNotice();
    Q_EMIT testsInvalidated();
}

ScopeExit ProviderSettingsController::beginSave() {
    Q_EMIT testsInvalidated();
    Q_EMIT visibilityReset();
    return providers_.beginWrite();
}

// The unnamed ScopeExit lives in the coroutine frame, so the write hold lasts until that frame is
// destroyed, after success and failure alike. The draft is a copy because resetDraft() replaces
// the entry in drafts_.
Task<bool> ProviderSettingsController::saveDraft(ProviderDraft draft, ScopeExit) {
    try {
        const bool keysWait = co_await providers_.save(draft);
        const auto purpose = draft.fields.purpose;
        // resetDraft() leaves pendingTest_ alone, so a result noted before the save can still be
        // taken here. Unless its draft equals the saved one and a key is saved, the purpose loses
        // its label, which spoke of the previous configuration.
        const auto test = std::exchange(pendingTest_, std::nullopt);
        const bool labelled = test && test->draft == draft && providers_.saved()[purpose].credential();
        set(tested_[purpose], labelled ? std::optional(test->result) : std::nullopt);
        using enum SettingsNotice::Kind;
        providers_.setNotice(SettingsNotice{keysWait ? savedWithCleanup : saved});
        co_return true;
    } catch (const std::exception& error) {
        logWarning("providers", "save failed: {}", error.what());
        providers_.setNotice(SettingsNotice::failure(saveFailureLabel(error)));
        co_return false;
    }
}

Task<> ProviderSettingsController::saveAndProceed(Task<bool> saving) {
    // A temporary, so that the write's hold has ended before closing or quitting is asked for again.
    const bool saved = co_await Task<bool>(std::move(saving));
    if (saved && pendingIntent_)
        proceed();
    else
        setPrompt(std::nullopt);
}

void ProviderSettingsController::proceed() {
    // Copied first because setPrompt() empties pendingIntent_, which must be empty before closing
    // or quitting is asked for again: request() refuses while an intent is pending.
    const auto intent = *pendingIntent_;
    setPrompt(std::nullopt);
    Q_EMIT visibilityReset();
    if (intent.target) {
        show(*intent.target);
    } else if (intent.kind == Intent::close) {
        // Set before the signal, since a handler may close the window at once and its request()
        // consumes the flag.
        closeApproved_ = true;
        Q_EMIT closeApproved();
    } else if (!hasDirty()) {
        // Reached only when no page has unsaved edits, so the veto from the constructor finds
        // nothing to prompt for.
        context_.quitGate.requestQuit();
    }
}

void ProviderSettingsController::show(SettingsPage page) {
    set(page_, page);
    providers_.invalidateSuccess();
}

void ProviderSettingsController::setPrompt(std::optional<SettingsIntent> intent) {
    set(promptPresented_, intent.has_value());
    set(pendingIntent_, intent);
}

} // namespace orvane
