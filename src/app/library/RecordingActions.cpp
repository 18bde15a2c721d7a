/*
 * Takes a change to recordings from the request to the notice. A request is checked against the
 * activity facts and the visible rows, then waits in prompt_ for answerPrompt(), or goes straight
 * to perform() when one recording is restored. perform() checks it again and spawns carryOut();
 * renames, favourites and the undo have no prompt. Each spawned task owns the hold from
 * beginMutation(), so the isMutating fact covers the library write and the list update that
 * follows it.
 */
#include "app/library/RecordingActions.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/library/Erasure.h"
#include "base/FaultPoints.h"
#include "base/Text.h"
#include "local/library/LocalLibrary.h"

#include <fmt/format.h>

#include <algorithm>
#include <ranges>

namespace orvane {

namespace {

using Action = RecordingRequest::Action;

std::set<Uuid> idsOf(const std::vector<LocalRecording>& recordings) {
    std::set<Uuid> ids;
    for (const auto& recording : recordings)
        ids.insert(recording.id);
    return ids;
}

// The rows of those of `ids` that are visible, in the order of the list.
std::vector<LocalRecording> visibleRows(const LibraryBrowser& browser, const std::set<Uuid>& ids) {
    std::vector<LocalRecording> rows;
    for (const auto& item : browser.visibleItems())
        if (ids.contains(item->id()))
            rows.push_back(item->local);
    return rows;
}

// An error without a known library cause is put down to the title, so the fallback states the rule
// for titles.
std::string renameFailureLabel(const std::exception& error) {
    return "重命名失败，" + libraryCauseTextOf(error).value_or("标题需为 1–500 个有效字符");
}

std::string favoriteFailureLabel(const std::exception& error) {
    const auto cause = libraryCauseTextOf(error);
    return cause ? "未能更新收藏，" + *cause + "。" : "未能更新收藏，请重试。";
}

} // namespace

std::string recordingActionFailureLabel(Action action, const std::exception& error) {
    if (action == Action::erase)
        return erasureFailureLabel(error);
    // A trash without a known cause reads 无法移到最近删除，音频文件保留; a known cause goes between the two
    // parts. Erasing has its own label above, since this one promises that the audio is kept.
    const std::string failed = action == Action::trash ? "无法移到最近删除" : "恢复失败";
    const auto cause = libraryCauseTextOf(error);
    return failed + (cause ? "，" + *cause : "") + "，音频文件保留";
}

std::string undoTrashFailureLabel(const std::exception& error) {
    const auto cause = libraryCauseTextOf(error);
    return "无法撤销，" + (cause ? *cause + "，" : "") + "请在最近删除中检查录音。";
}

// The number is the total, not the rest: three recordings give 「A」、「B」等 3 条录音, while two give just
// 「A」、「B」.
std::string recordingsSubject(const std::vector<LocalRecording>& recordings) {
    std::vector<std::string> titles;
    for (const auto& recording : recordings | std::views::take(2))
        titles.push_back("「" + recording.title + "」");
    return text::join(titles, "、") + (recordings.size() > 2 ? fmt::format("等 {} 条录音", recordings.size()) : "");
}

std::string restoredLabel(const std::vector<LocalRecording>& recordings) {
    return recordingsSubject(recordings) + "已回到所有录音，" + std::string(restoreLeavesUnshared);
}

RecordingActions::RecordingActions(const AppContext& context) : context_(context) {
    // The undo is offered only within the collection where the trash was made. A waiting prompt
    // may stay, because perform() checks it again.
    connect(&context_.browser, &LibraryBrowser::collectionChanged, this, [this] {
        lastTrash_.clear();
        notify();
    });
}

void RecordingActions::addFollowUp(FollowUp followUp) {
    followUps_.push_back(std::move(followUp));
}

Future<bool> RecordingActions::rename(Uuid id, std::string title) {
    const auto& facts = context_.activity.facts();
    if (canMutateSelection(facts) && !facts.showDeleted && facts.selectedID == id)
        return spawn(context_.executor, applyTitle(id, std::move(title), beginMutation())).result();
    // Resolved before it is returned, so that a caller waiting on a refused rename gets its answer
    // at once.
    const Future<bool> refused;
    refused.resolve(false);
    return refused;
}

// All or nothing: if one of the ids has no visible row, the sizes differ and no recording is
// changed.
void RecordingActions::setFavorite(bool favorite, std::set<Uuid> ids) {
    if (!canManageRecordings(context_.activity.facts()) || context_.browser.showDeleted() || ids.empty() ||
        visibleRows(context_.browser, ids).size() != ids.size())
        return;
    spawnLogged(context_.executor, applyFavorite(favorite, std::move(ids), beginMutation()));
}

void RecordingActions::requestRecordingAction(Action action, Uuid id) {
    RecordingRequest request{action, visibleRows(context_.browser, {id})};
    if (!allows(action) || request.recordings.empty())
        return;
    // perform() compares the list selection with the request, so the recording must be selected
    // first, even for a restore that does not ask.
    context_.browser.select(id);
    if (action == Action::restore)
        perform(std::move(request), false);
    else
        ask(std::move(request));
}

void RecordingActions::requestSelectedAction(Action action) {
    if (action == Action::erase && !context_.browser.showDeleted())
        return; // Only one recording at a time may bypass recently deleted.
    const auto& batch = context_.browser.batchIDs();
    RecordingRequest request{action, visibleRows(context_.browser, batch)};
    // With three recordings in the batch and only two of them visible, 2 != 3 and nothing is
    // asked, rather than acting on a part of what was selected.
    if (allows(action) && !batch.empty() && request.recordings.size() == batch.size())
        ask(std::move(request));
}

void RecordingActions::requestTrashBatch(Action action) {
    if (!allows(action) || !canManageAllTrash(context_.activity.facts()))
        return;
    // Takes items(), not visibleItems(), so a filter does not narrow it. `all` makes perform()
    // check canManageAllTrash() in place of the selection.
    RecordingRequest request{.action = action, .recordings = {}, .all = true};
    for (const auto& item : context_.browser.items())
        request.recordings.push_back(item->local);
    ask(std::move(request));
}

void RecordingActions::answerPrompt(bool confirmed) {
    // The prompt is taken out before observers are told, so they see none, and a second answer
    // finds nothing to perform.
    auto request = std::exchange(prompt_, std::nullopt);
    notify();
    if (request && confirmed)
        perform(std::move(*request), true);
}

void RecordingActions::undoTrash() {
    if (allows(Action::trash) && !lastTrash_.empty())
        spawnLogged(context_.executor, restoreLastTrash(lastTrash_, beginMutation()));
}

// Trash needs the ordinary list, restore needs recently deleted, and erase is allowed in both.
bool RecordingActions::allows(Action action) const {
    const auto& facts = context_.activity.facts();
    return canManageRecordings(facts) && (action == Action::erase || facts.showDeleted == (action == Action::restore));
}

// Called while the arguments of a task are built, so the fact is already held before the task is
// spawned. The task keeps the hold as a parameter, which releases it however the task ends.
ScopeExit RecordingActions::beginMutation() {
    return context_.activity.hold(&ActivityFacts::isMutating);
}

void RecordingActions::ask(RecordingRequest request) {
    prompt_ = std::move(request);
    notify();
}

// The facts may have changed while the prompt was open, so both the rules and the selection are
// checked again here.
void RecordingActions::perform(RecordingRequest request, bool asked) {
    const bool stillMeant = request.all ? canManageAllTrash(context_.activity.facts())
                                        : context_.browser.listSelection() == idsOf(request.recordings);
    if (allows(request.action) && stillMeant)
        spawnLogged(context_.executor, carryOut(std::move(request), asked, beginMutation()));
}

Task<bool> RecordingActions::applyTitle(Uuid id, std::string title, [[maybe_unused]] ScopeExit mutating) {
    // The lambda can borrow id and title because they live in this task's frame, which stays
    // suspended until the library call is back.
    if (const auto renamed =
            co_await attempt(context_.session.run([&](LocalLibrary& library) { library.rename(id, title); }));
        !renamed) {
        context_.notice.show(renameFailureLabel(exceptionOf(renamed.error())));
        co_return false;
    }
    co_await context_.browser.refresh();
    co_return true;
}

Task<> RecordingActions::applyFavorite(bool favorite, std::set<Uuid> ids, [[maybe_unused]] ScopeExit mutating) {
    if (const auto updated =
            co_await attempt(context_.session.run([&](LocalLibrary& library) { library.setFavorite(favorite, ids); }));
        !updated) {
        context_.notice.show(favoriteFailureLabel(exceptionOf(updated.error())));
        co_return;
    }
    auto& browser = context_.browser;
    co_await browser.refresh();
    // Removing the favourite of the selected recording can take it out of a list filtered to
    // favourites; the first visible row is then selected instead.
    if (browser.favoritesOnly() && browser.listSelection().empty())
        browser.selectVisible(0);
}

Task<> RecordingActions::carryOut(RecordingRequest request, bool asked, [[maybe_unused]] ScopeExit mutating) {
    auto& browser = context_.browser;
    const auto ids = idsOf(request.recordings);
    const auto& visible = browser.visibleItems();
    // The place in the list and the selection are noted before the first suspension, as the
    // deselection below and the change itself alter both.
    const auto firstCovered = std::ranges::find_if(visible, [&](const auto& item) { return ids.contains(item->id()); });
    const auto position = static_cast<std::size_t>(firstCovered - visible.begin());
    const auto selected = browser.selectedID();
    const auto selection = browser.listSelection();

    context_.notice.clear();
    browser.select(std::nullopt); // Lets go of the audio before its recording moves.
    // apply() gets a copy, since the request is still needed for the failure label, the reveal and
    // the follow-ups.
    const auto outcome = co_await attempt(apply(request));
    if (!outcome) {
        // A selection made while the change ran wins over the earlier one.
        if (browser.listSelection().empty())
            browser.selectAll(selection);
        context_.notice.show(recordingActionFailureLabel(request.action, exceptionOf(outcome.error())));
        co_return;
    }

    // After a restore the list goes to the recording that was selected, or else to the first
    // restored. After a trash or erase, the row that moved up is selected: with rows 1 and 2 gone,
    // position 1 now holds the former row 3.
    if (request.action == Action::restore)
        co_await browser.reveal(selected && ids.contains(*selected) ? *selected : request.recordings.front().id);
    else if (!browser.selectedID())
        browser.selectVisible(position);
    auto lines = *outcome;
    // A restore that asked has already told the user this in its prompt.
    if (request.action == Action::restore && !asked)
        lines.insert(lines.begin(), restoredLabel(request.recordings));
    co_await followUp(request.action, std::move(lines));
}

Task<std::vector<std::string>> RecordingActions::apply(RecordingRequest request) {
    if (request.action == Action::erase)
        co_return co_await erase(request.recordings);
    co_await (request.action == Action::trash ? trash(request.recordings) : restore(request.recordings));
    co_return {};
}

Task<std::vector<std::string>> RecordingActions::erase(std::vector<LocalRecording> recordings) {
    set(erasing_, true);
    const auto erasingFact = context_.activity.hold(&ActivityFacts::erasingRecordings);
    // Runs on a throw or a cancellation too, and before erasingFact is released, as it was
    // declared later.
    const ScopeExit done([this] { set(erasing_, false); });
    const auto library = context_.session.library();
    // The erase takes the recordings out of agents' reach in its first commit, and gives that back to those it keeps.
    const auto erasure =
        co_await runOnOwnThread([&](std::stop_token stop) { return eraseRecordings(*library, recordings, stop); });
    // An erase may keep some recordings, so only the ids in erasure.erased leave the list. The
    // second argument is the change in the deleted count: erasing three gives -3, and trashing
    // three gives 3.
    if (context_.browser.showDeleted())
        context_.browser.remove(erasure.erased, -static_cast<int>(erasure.erased.size()));
    else
        co_await context_.browser.refresh();
    co_return erasure.report();
}

Task<> RecordingActions::trash(std::vector<LocalRecording> recordings) {
    auto moved = co_await context_.session.run([&](LocalLibrary& library) { return library.softDelete(recordings); });
    if (context_.browser.showDeleted())
        co_return; // The switch has reloaded the list, and there is no undo from there.
    context_.browser.remove(idsOf(recordings), static_cast<int>(recordings.size()));
    // What softDelete() returned is kept, not the rows passed in, because the undo hands these to
    // the library's restore().
    lastTrash_ = std::move(moved);
    notify();
}

Task<> RecordingActions::restore(std::vector<LocalRecording> recordings) {
    co_await context_.session.run([&](LocalLibrary& library) { library.restore(recordings); });
}

Task<> RecordingActions::followUp(Action action, std::vector<std::string> lines) {
    // The steps run one after another in the order they were added, and the lines become one
    // notice. Without a line, no notice is shown.
    for (const auto& step : followUps_)
        if (auto line = co_await step(action))
            lines.push_back(std::move(*line));
    if (!lines.empty())
        context_.notice.show(text::join(lines, "\n"));
}

Task<> RecordingActions::restoreLastTrash(std::vector<LocalRecording> recordings, [[maybe_unused]] ScopeExit mutating) {
    // On failure lastTrash_ is left as it is, so the undo can be tried again. `recordings` is a
    // copy, so clearing lastTrash_ below does not empty it, and undoTrash() has made sure that it
    // has a first element.
    if (const auto restored = co_await attempt(restore(recordings)); !restored) {
        context_.notice.show(undoTrashFailureLabel(exceptionOf(restored.error())));
        co_return;
    }
    lastTrash_.clear();
    notify();
    co_await context_.browser.reveal(recordings.front().id);
    context_.notice.show(restoredLabel(recordings));
}

} // namespace orvane
