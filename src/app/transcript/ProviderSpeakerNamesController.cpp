/*
 * Edits the name of one speaker label through a draft that ask() opens, save() writes and cancel()
 * closes. While a save runs, busy_ keeps the draft in place, and store() decides at its end
 * whether the draft goes or stays with a notice. Every refresh of the list checks that the draft
 * still belongs to the transcript shown. publish() passes the lock on to the activity facts, so
 * other work sees an open draft as well as a running save.
 */
#include "app/transcript/ProviderSpeakerNamesController.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/QuitGate.h"
#include "app/transcript/ProviderSpeakerLabels.h"
#include "local/post/ProviderSpeakerNamesStore.h"

namespace orvane {

ProviderSpeakerNamesController::ProviderSpeakerNamesController(const AppContext& context) : context_(context) {
    connect(&context.browser, &LibraryBrowser::selectionChanged, this, &ProviderSpeakerNamesController::cancel);
    connect(&context.browser, &LibraryBrowser::refreshed, this, &ProviderSpeakerNamesController::dropOutdatedDraft);
    context.quitGate.addCloser([this] { return close(); });
}

bool ProviderSpeakerNamesController::canAsk() const {
    const ActivityFacts& facts = context_.activity.facts();
    return !sourceLocked() && canNameProviderSpeakers(facts) && !captureActive(facts);
}

void ProviderSpeakerNamesController::ask(const ProviderSpeakerKey& key) {
    const auto item = context_.browser.selectedItem();
    // Until its transcript is read whole, the recording's names offer no people to choose from.
    const auto* names = item && item->transcriptRead() ? providerSpeakerNames(*item) : nullptr;
    if (!canAsk() || !names || std::ranges::count(names->targets, key, &ProviderSpeakerTarget::id) == 0)
        return;
    // The revisions record what the user saw. They travel with the edit, so that a change made to
    // the stored names meanwhile can be noticed on saving.
    draft_ = {.scope = names->publication.scope(), .key = key, .catalogRevision = names->catalog.revision};
    if (const ProviderSpeakerAlias* alias = names->alias(key)) {
        draft_->aliasRevision = alias->revision;
        // A link to a deleted person is not offered again; the alias's name is put in the draft as
        // plain text instead.
        if (alias->personID && !alias->personDeleted)
            draft_->personID = alias->personID;
        else
            draft_->name = alias->name;
    }
    people_ = names->catalog.people;
    notice_.reset();
    publish();
}

void ProviderSpeakerNamesController::save(std::string name, std::optional<Uuid> personID) {
    if (busy_ || !draft_ || !canNameProviderSpeakers(context_.activity.facts()))
        return;
    ProviderSpeakerNameIntent edit = *draft_;
    edit.personID = personID;
    // Exactly one of the two is passed on, so a typed name is discarded when a person is chosen.
    edit.name = personID ? std::nullopt : std::optional(std::move(name));
    // The revision comes from the list copied when the draft was opened, not from the current one.
    // Without a person, no entry matches and it stays unset.
    for (const SpeakerPerson& person : people_)
        if (person.id == personID)
            edit.personRevision = person.revision;
    busy_ = true;
    notice_.reset();
    saving_ = spawnLogged(context_.executor, store(std::move(edit)));
    publish();
}

void ProviderSpeakerNamesController::cancel() {
    saving_.cancel();
    // During a save the draft stays and this flag asks store() to drop it at the end, whatever the
    // outcome. When idle, the draft goes at once.
    cancelling_ = busy_;
    if (!busy_)
        draft_.reset();
    publish();
}

namespace {

std::string nameSaveFailureLabel(const std::exception& error) {
    const auto cause = libraryCauseTextOf(error);
    return "名称保存失败，" + (cause ? *cause + "，" : "") + "草稿保留";
}

} // namespace

Task<> ProviderSpeakerNamesController::store(ProviderSpeakerNameIntent edit) {
    // The token is fetched here so that cancelling saving_ also reaches the write inside the
    // session.
    const auto stop = co_await currentStopToken();
    const auto saved = co_await attempt(
        context_.session.run([&](LocalLibrary& library) { ProviderSpeakerNamesStore(library).save(edit, stop); }));
    // After a conflict too, so that the next draft starts from what is stored.
    co_await shielded(context_.browser.refresh());
    // A save that failed because the user cancelled closes the draft without a notice; any other
    // failure keeps it for another try.
    if (saved || cancelling_)
        draft_.reset();
    else
        notice_ = nameSaveFailureLabel(exceptionOf(saved.error()));
    busy_ = cancelling_ = false;
    // The refresh above ran while busy_ was set, so the check it triggered returned early. It is
    // made up for here, after the flag has been lowered.
    dropOutdatedDraft();
    publish();
}

Task<> ProviderSpeakerNamesController::close() {
    cancel();
    co_await saving_.join();
}

void ProviderSpeakerNamesController::dropOutdatedDraft() {
    if (busy_ || !draft_)
        return;
    const auto item = context_.browser.selectedItem();
    const auto* names = item ? providerSpeakerNames(*item) : nullptr;
    // Compared by scope, so a refresh that brings the same publication leaves the draft open,
    // while a replaced or vanished one closes it.
    if (names && names->publication.scope() == draft_->scope)
        return;
    cancel();
    context_.notice.show("转写来源已变更");
}

void ProviderSpeakerNamesController::publish() {
    context_.activity.setFlag(&ActivityFacts::providerSpeakerNamesLocked, sourceLocked());
    notify();
}

} // namespace orvane
