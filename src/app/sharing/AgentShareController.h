#pragma once

#include "agent_share/AgentShareAccessLog.h"
#include "agent_share/store/AgentShareWriter.h"
#include "app/AppContext.h"
#include "app/Observable.h"
#include "app/library/RecordingActions.h"
#include "base/Job.h"
#include "base/Worker.h"
#include "local/sharing/AgentShareLibrary.h"

#include <QFileSystemWatcher>

#include <atomic>

namespace orvane {

class AgentShareSync;

// Why live audio that was left to agents could not be removed: "实时音频清理失败，请检查共享目录。", followed by the
// cause where it is known.
std::string liveAudioCleanupFailure(const std::exception& error);

// Sharing with coding agents: holds the user's decisions for the views, carries out edits in order, and publishes,
// at once after an edit and two seconds after the last other change. No operation fails: see message() and syncError().
class AgentShareController : public Observable {
public:
    AgentShareController(const AppContext& context, RecordingActions& actions);

    // As last read.
    bool loaded() const { return loaded_; }
    const AgentShareSettings& settings() const { return stored_.settings; }
    const std::vector<LibraryProject>& projects() const { return stored_.projects; }
    // Newest first.
    const std::vector<AgentShareAccessEntry>& accessLog() const { return accessLog_; }
    // Why the access log could not be read, as last tried: the list is then empty without meaning that agents read
    // nothing.
    const std::optional<std::string>& accessLogFailure() const { return accessLogFailure_; }

    // Null unless available().
    const std::shared_ptr<AgentShareSync>& sync() const { return sync_; }
    bool available() const { return sync_ != nullptr; }
    const std::optional<std::string>& unavailableReason() const { return unavailableReason_; }
    // liveAudioCleanupFailure() while live audio that was left to agents, by an earlier run or by live sharing that
    // ended, could not be removed; it stays until a clean-up succeeds.
    const std::optional<std::string>& leftoverLiveAudio() const { return leftoverLiveAudio_; }
    void noteLeftoverLiveAudio(std::string failure) { set(leftoverLiveAudio_, std::move(failure)); }
    // Tries again to remove what was left, of any session. Blocking.
    void removeLeftoverLiveAudio();
    const std::optional<std::string>& syncError() const { return syncError_; }
    // The words of the cause of the failed publication that syncError() says, or of the shared directory that could
    // not be opened, where it is known: what a control too small for their sentences names.
    const std::optional<std::string>& failureCause() const { return failureCause_; }
    // While a publication is owed that brings a change of rights, the library having changed under the last one; not
    // a failure: what agents read is within the rights.
    const std::optional<std::string>& rightsCatchingUp() const { return rightsCatchingUp_; }
    // While a publication waits for room on the shared directory's disk: what agents read is then known, and each
    // recording says it and its own setting, where another failure leaves reach() unknown.
    bool waitingForRoom() const { return readableWhileWaiting_.has_value(); }
    // While the last publication left out the audio of some shared recordings, the disk having no room for it.
    const std::optional<std::string>& audioWithoutRoom() const { return audioWithoutRoom_; }
    // While the shared directory's disk has too little room for agents' audio reads to be logged and cut, as last
    // seen with the access log.
    const std::optional<std::string>& audioRefused() const { return audioRefused_; }
    // While the result lives, as while the settings page is open, the room on the shared directory's disk is looked
    // at every few seconds, so that audioRefused() follows it.
    [[nodiscard]] ScopeExit followRoomWhileShown();
    const std::optional<Date>& lastSync() const { return lastSync_; }
    bool publicationPending() const { return publicationPending_; }
    bool busy() const { return edits_ > 0; }
    bool updatingSettings() const { return updatingSettings_; }
    // Why the last edit or read failed; it also goes to the main window's notice.
    const std::optional<std::string>& message() const { return message_; }

    enum class Reach { readable, unreadable, unknown };
    // Whether agents can read the recording now, as far as this run can tell: what the library shares once it is
    // published, and, while there is no publisher, what the store of an earlier run still lets them read.
    Reach reach(const Uuid& id) const;

    // While there is no publisher: how many recordings the store of an earlier run still lets agents read.
    std::size_t readableLeftBehind() const { return !sync_ && leftBehind_ ? leftBehind_->size() : 0; }

    RecordingAgentContext context(const Uuid& id) const;
    // Null when there is none.
    const LibraryProject* project(const std::optional<Uuid>& id) const;
    // These two are about a recording outside the trash.
    AgentSharePolicy::Decision decision(const Uuid& id) const { return decide(context(id), settings()); }
    bool isShared(const Uuid& id) const { return stored_.contexts.contains(id) && decision(id).shared; }

    struct Counts {
        int shared = 0;
        int excluded = 0;
    };
    Counts counts(AgentShareScope scope) const;

    // Reads the settings, projects, contexts and access log again.
    Task<> reload();
    void requestReload();

    // Ignored while another edit runs.
    void update(const std::function<void(AgentShareSettings&)>& change);
    // `created` is called unless it fails.
    void createProject(std::string name, std::function<void()> created = {});
    void renameProject(Uuid id, std::string name);
    void deleteProject(Uuid id);
    void setProjectShared(Uuid id, std::optional<bool> shared);
    void addPath(Uuid id, std::string path);
    void removePath(Uuid id, std::string path);
    void setKind(Uuid id, RecordingKind kind);
    void setIntent(Uuid id, std::optional<NoteIntent> intent);
    void setProject(Uuid id, std::optional<Uuid> projectID);
    void setChoice(Uuid id, AgentShareChoice choice);
    void clearAccessLog();

    // `handler` gets the new settings before they are written, so that what is being withdrawn can stop first.
    void beforeUpdate(std::function<void(const AgentShareSettings&)> handler) { beforeUpdate_ = std::move(handler); }

private:
    using Edit = std::function<void(const AgentShareLibrary&)>;

    struct Stored {
        AgentShareSettings settings;
        std::vector<LibraryProject> projects;
        std::map<Uuid, RecordingAgentContext> contexts;

        bool operator==(const Stored&) const = default;
    };

    AgentSharePolicy::Decision decide(const RecordingAgentContext& context, const AgentShareSettings& settings) const;
    Task<> install();
    Task<> holdPresence();
    Task<> guard();
    Task<> tellUndoneTakeBack();
    Task<bool> openDirectory();
    bool hasSomethingToPublish() const { return available() && (settings().enabled || publicationPending_); }
    bool allowsQuit();
    Task<> publishBeforeQuit();
    void scheduleRebuild();
    Task<> rebuildLater(Duration delay);
    Task<bool> retryBringsSomething();
    Task<> retryWithdrawal();
    Task<> readLeftBehind();
    Task<> followStaleRevision();
    bool storeIsCurrent() const;
    void showWithholding(AgentShareWriter::Withholding withheld);
    void showAudioWithoutRoom(std::int64_t available);
    void showPublicationWithoutRoom(std::int64_t available);
    void followRoom();
    bool isShortOfRoom() const;
    Task<> watchRoom();
    Task<> retryLater(Duration delay);
    void settleWithdrawal();
    void watchDirectory();
    void watchWithdrawal();
    Task<> keepWithdrawn();
    void republishIfMissing();
    Task<> rebuildNow();
    Task<std::optional<std::string>> followRecordingAction(RecordingActions::Action action);
    Task<> reread(bool sayFailure);
    void mutate(std::string failure, Edit edit, std::function<void()> done = {});
    Task<> carryOut(std::string failure, Edit edit, std::function<void()> done);
    Task<> refreshAccessLog();
    Task<> emptyAccessLog();
    void tell(const std::string& failure);

    const AppContext context_;
    Stored stored_;
    bool loaded_ = false;
    std::vector<AgentShareAccessEntry> accessLog_;
    std::optional<std::string> accessLogFailure_;
    std::optional<std::string> leftoverLiveAudio_;
    std::optional<std::string> unavailableReason_;
    std::optional<std::string> syncError_;
    std::optional<std::string> failureCause_;
    std::optional<std::string> rightsCatchingUp_;
    std::optional<std::string> audioWithoutRoom_;
    std::optional<std::string> audioRefused_;
    // While a publication waits for room: the recordings that the live store lets agents read, as the take-backs since
    // have narrowed it.
    std::optional<std::set<Uuid>> readableWhileWaiting_;
    // The free bytes with which the next publication does more than the last: it fits where that one did not, or it
    // copies audio that that one left out for want of room. 0 with nothing left out.
    std::int64_t roomWanted_ = 0;
    // While the last publication failed for want of room that the next one is known to fit in: the free bytes that it
    // waits for, and the size of the store beside which they are kept.
    struct RoomFailure {
        std::int64_t wanted = 0;
        std::int64_t storeBytes = 0;
        // Where the disk could never have `wanted` free beside the store, the most that it could; 0 where it could.
        std::int64_t beyondDisk = 0;
    };
    std::optional<RoomFailure> roomFailure_;
    // What the last publication that succeeded wrote.
    AgentShareWriter::Written written_;
    // The free bytes with which the merge that written_ owes was last tried: it is tried again only with more.
    std::int64_t mergeTriedWith_ = 0;
    bool followingRoom_ = false;
    int roomShown_ = 0;
    std::optional<std::string> message_;
    std::optional<Date> lastSync_;
    // Where agents read, also while it cannot be written.
    std::optional<Path> directory_;
    // Tells orvane-mcp that this run is there.
    std::optional<FileDescriptor> presence_;
    bool holdingPresence_ = false;
    // While there is no publisher: the recordings that the store in the directory lets agents read, null while that
    // is not known.
    std::optional<std::set<Uuid>> leftBehind_;
    // Commits that may change what a publication holds, and their number when the last successful one began.
    std::atomic<std::uint64_t> changes_ = 0;
    std::optional<std::uint64_t> publishedChanges_;
    // The settings when the last successful one began.
    std::optional<AgentShareSettings> publishedSettings_;
    bool publicationPending_ = false;
    int publications_ = 0;
    // Publications in a row that failed while agents could read what the user had withdrawn.
    int failedWithdrawals_ = 0;
    int edits_ = 0;
    bool updatingSettings_ = false;
    std::function<void(const AgentShareSettings&)> beforeUpdate_ = [](const AgentShareSettings&) {};
    Job<> delayed_;
    // A publication waits for its quiet period.
    bool quietPending_ = false;
    bool publishingForQuit_ = false;
    bool publishedForQuit_ = false;
    std::shared_ptr<AgentShareSync> sync_;
    ScopeExit observation_;
    // Until there is a publisher.
    ScopeExit guard_;
    QFileSystemWatcher watcher_;
    // Not the library's worker: a withdrawal must commit while audio is being copied.
    Worker publisher_{"sharing"};
};

} // namespace orvane
