#pragma once

#include "app/AppContext.h"
#include "app/Observable.h"
#include "app/library/LibraryItem.h"
#include "base/Job.h"

#include <functional>
#include <set>
#include <vector>

namespace orvane {

// One change to recordings that may need the user's confirmation.
struct RecordingRequest {
    enum class Action { trash, erase, restore };

    Action action;
    // In the order of the list.
    std::vector<LocalRecording> recordings;
    // It covers the whole of recently deleted, not the selection.
    bool all = false;
};

// What the user is told of a trash, restore or erase that `error` ended: its cause where it is known, and what was
// kept.
std::string recordingActionFailureLabel(RecordingRequest::Action action, const std::exception& error);
// What is said when the last move to 最近删除 could not be undone.
std::string undoTrashFailureLabel(const std::exception& error);
// The recordings that a request names to the user: 「A」、「B」等 N 条录音, of the first two, in the order given.
std::string recordingsSubject(const std::vector<LocalRecording>& recordings);
// A recording comes back from 最近删除 不共享, whatever it was: said before a restore that asks, and as one that does
// not ask is done.
inline constexpr std::string_view restoreLeavesUnshared = "原有的 Agent 共享授权不会恢复。";
// What is said once `recordings` are back: 「A」已回到所有录音，原有的 Agent 共享授权不会恢复。
std::string restoredLabel(const std::vector<LocalRecording>& recordings);

// Renames, favourites, trashes, restores and erases recordings, one change at a time, and keeps the list and the
// selection in step. A request that the rules of app/Admission.h or the collection shown do not allow is ignored.
class RecordingActions : public Observable {
public:
    using Action = RecordingRequest::Action;
    // What another feature does once recordings have been trashed, erased or restored. It is awaited before the next
    // change is admitted, and may give a line for the notice.
    using FollowUp = std::function<Task<std::optional<std::string>>(Action)>;

    explicit RecordingActions(const AppContext& context);

    void addFollowUp(FollowUp followUp);

    // `id` is the recording that the edit began with; it is refused unless that is still the selected one.
    // The future says whether the recording has the new title.
    Future<bool> rename(Uuid id, std::string title);
    void setFavorite(bool favorite, std::set<Uuid> ids);

    // Each puts its request up for confirmation, except that one recording is restored at once.
    void requestRecordingAction(Action action, Uuid id);
    void requestSelectedAction(Action action);
    void requestTrashBatch(Action action);

    const std::optional<RecordingRequest>& recordingPrompt() const { return prompt_; }
    // A confirmed request still does nothing if the selection or the collection has changed since it was made.
    void answerPrompt(bool confirmed);

    // The recordings that undoTrash() would bring back.
    const std::vector<LocalRecording>& lastTrash() const { return lastTrash_; }
    void undoTrash();
    void dismissLastTrash() { set(lastTrash_, std::vector<LocalRecording>()); }

    bool erasingRecordings() const { return erasing_; }

private:
    bool allows(Action action) const;
    ScopeExit beginMutation();
    void ask(RecordingRequest request);
    // `asked` where the user confirmed it, and so was told what it does.
    void perform(RecordingRequest request, bool asked);

    Task<bool> applyTitle(Uuid id, std::string title, ScopeExit mutating);
    Task<> applyFavorite(bool favorite, std::set<Uuid> ids, ScopeExit mutating);
    Task<> carryOut(RecordingRequest request, bool asked, ScopeExit mutating);
    Task<> trash(std::vector<LocalRecording> recordings);
    Task<> restore(std::vector<LocalRecording> recordings);
    // Both give the lines that they have for the notice.
    Task<std::vector<std::string>> apply(RecordingRequest request);
    Task<std::vector<std::string>> erase(std::vector<LocalRecording> recordings);
    Task<> followUp(Action action, std::vector<std::string> lines);
    Task<> restoreLastTrash(std::vector<LocalRecording> recordings, ScopeExit mutating);

    const AppContext context_;
    std::vector<FollowUp> followUps_;
    std::optional<RecordingRequest> prompt_;
    std::vector<LocalRecording> lastTrash_;
    bool erasing_ = false;
};

} // namespace orvane
