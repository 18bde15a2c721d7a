#pragma once

#include "agent_share/store/AgentShareWriter.h"
#include "app/AppContext.h"
#include "app/Observable.h"
#include "base/Job.h"
#include "base/Worker.h"
#include "local/sharing/AgentShareLibrary.h"
#include "local/sharing/AgentShareSync.h"

#include <QFileSystemWatcher>

#include <sys/types.h>

#include <array>
#include <atomic>

namespace orvane {

// Why live audio that was left to agents could not be removed: "实时音频清理失败，请检查共享目录。", followed by the
// cause where it is known.
std::string liveAudioCleanupFailure(const std::exception& error);
// Removes the live audio left in the shared directory. Why it could not, where it could not.
std::optional<std::string> clearLiveAudio(const Path& directory);

// Publishes one library in the shared directory where agents read it: at once when asked, two seconds after the last
// other change, and again while what the user withdrew is not yet published, less and less often. It holds this run's
// presence in the directory, keeps what this run withdrew beside the store in place, and follows the room on the
// directory's disk. No operation fails: see syncError().
class SharePublication : public Observable {
public:
    // What a publication needs of the sharing that it publishes.
    class Owner {
    public:
        // The user's settings, as last read.
        virtual const AgentShareSettings& settings() const = 0;
        // The line on which the user is told what failed, which also says what agents may still read of a
        // withdrawal that could not be published.
        virtual const std::optional<std::string>& message() const = 0;
        // Sets the message and shows it on the notice.
        virtual void tell(const std::string& text) = 0;
        virtual void clearMessage() = 0;
        virtual void noteLeftoverLiveAudio(std::string failure) = 0;
        // After each publication that has ended, but for a cancelled one: what agents read through the store that
        // was there, or is there now.
        virtual Task<> followPublication() = 0;

    protected:
        ~Owner() = default;
    };

    SharePublication(const AppContext& context, Owner& owner);

    // Connects to the shared directory of this build, where there is one: holds this run's presence in it, takes out
    // of agents' reach what the user withdraws from now on, and makes the publisher once the directory can be
    // written. What the end of the last run undid of a take-back that the user had asked for, to be told.
    Task<std::optional<AgentShareSync::UndoneTakeBack>> install();

    // Null unless available().
    const std::shared_ptr<AgentShareSync>& sync() const { return sync_; }
    bool available() const { return sync_ != nullptr; }
    // Where agents read, also while it cannot be written; null in a build without sharing.
    const std::optional<Path>& directory() const { return directory_; }
    const std::optional<std::string>& unavailableReason() const { return unavailableReason_; }
    const std::optional<std::string>& syncError() const { return syncError_; }
    // The words of the cause of the failed publication that syncError() says, or of the shared directory that could
    // not be opened, where it is known: what a control too small for their sentences names.
    const std::optional<std::string>& failureCause() const { return failureCause_; }
    // While a publication is owed that brings a change of rights, the library having changed under the last one; not
    // a failure: what agents read is within the rights.
    const std::optional<std::string>& rightsCatchingUp() const { return rightsCatchingUp_; }
    // While the store file that agents read is missing and is built whole: why agents read nothing meanwhile. The
    // window's notice says it too.
    const std::optional<std::string>& storeLost() const { return storeLost_; }
    // While a publication waits for room on the shared directory's disk: the recordings that the live store lets
    // agents read, as the take-backs since have narrowed it.
    const std::optional<std::set<Uuid>>& readableWhileWaiting() const { return readableWhileWaiting_; }
    // While there is no publisher: the recordings that the store in the directory lets agents read, null while that
    // is not known.
    const std::optional<std::set<Uuid>>& leftBehind() const { return leftBehind_; }
    // While the last publication left out the audio of some shared recordings, the disk having no room for it.
    const std::optional<std::string>& audioWithoutRoom() const { return audioWithoutRoom_; }
    // While the shared directory's disk has too little room for agents' audio reads to be logged and cut, as last
    // seen with the access log.
    const std::optional<std::string>& audioRefused() const { return audioRefused_; }
    // What audioRefused() says of the disk under `directory` now. Blocking; fails as measuring the room does.
    static std::optional<std::string> audioRefusedIn(const Path& directory);
    // As the access log last saw the room.
    void showAudioRefused(std::optional<std::string> refused);
    // While the result lives, as while the settings page is open, the room on the shared directory's disk is looked
    // at every few seconds, so that audioRefused() follows it.
    [[nodiscard]] ScopeExit followRoomWhileShown();
    const std::optional<Date>& lastSync() const { return lastSync_; }

    // The one state of the publication, which the cause of its last failure enters, and with it when it is tried
    // next and what the window says meanwhile. In any state, a withdrawal that someone changes beside the live store
    // is written again and published at once; so is a store that someone removed, where no publication is owed.
    enum class State {
        // Tried with the next change: what agents read is what the last publication wrote, or the last failure is
        // one that only a change can mend. The page says such a failure.
        current,
        // Tried once the quiet period after the last change has passed, where it would bring agents something.
        // Nothing is said.
        due,
        // Failed for want of room on the shared directory's disk, or left audio out for want of it, also where it had
        // nothing else to bring: tried once the disk, looked at every few seconds, has the room that it asked for.
        // The page says what to free, and so does the window while agents read nothing meanwhile.
        waitingForRoom,
        // Could not read the store in place for a while, which stays for agents as it was: tried less and less
        // often. The page says why.
        waitingForStore,
        // Failed while agents could read what the user withdrew, which was then taken out of their reach where it
        // could be: tried less and less often, and sooner once the shared directory can be written again or has the
        // room that it asked for. It comes before any other state. The window says whether agents may still read it.
        withheld,
    };
    State state() const { return state_; }
    // A publication is owed: begun and not yet ended, or failed and to be tried again.
    bool publicationPending() const { return publicationPending_; }

    // Publishes what the library shares now.
    Task<> publish();
    // After a commit that a recording action made, and that took out of agents' reach what it withdrew: publishes
    // it, where there is anything to publish. Whether there was.
    Task<bool> followCommit();
    // What a recording action says of the publication that followed it, while syncError() says that it failed.
    std::string failureWarning() const;

private:
    const AgentShareSettings& settings() const { return owner_.settings(); }
    Task<> holdPresence();
    Task<> guard();
    Task<std::optional<AgentShareSync::UndoneTakeBack>> undoneTakeBack();
    Task<bool> openDirectory();
    bool hasSomethingToPublish() const { return available() && (settings().enabled || publicationPending_); }
    bool allowsQuit();
    Task<> publishBeforeQuit();
    void scheduleRebuild();
    void enter(State state);
    void enterAtRest();
    Task<> enterAfterFailure(const std::exception& error);
    Task<> enterOvertaken();
    Task<> tryNow();
    void tryAgainIn(State state, Duration delay);
    Task<> tryAgainLater(State state, Duration delay);
    Task<> waitUnlessWritable(Duration delay);
    Task<bool> retryBringsSomething();
    Task<> retryWithdrawal();
    bool sayUnwithdrawn();
    Task<> readLeftBehind();
    bool storeIsCurrent() const;
    void showWithholding(AgentShareWriter::Withholding withheld);
    void showAudioWithoutRoom(std::int64_t available);
    void showPublicationWithoutRoom(std::int64_t available);
    void tellRoomNotice(std::string text);
    void clearRoomNotice();
    Task<bool> agentsReadTheStore();
    void followRoom();
    bool isShortOfRoom() const;
    Task<> watchRoom();
    void leaveWithheld();
    void watchDirectory();
    void watchWithdrawal();
    Task<> keepWithdrawn();
    void republishIfMissing();
    void followStoreLoss();
    // The store, the withdrawal and the presence lock in the shared directory, each by its inode and change time, and
    // the store's log by its inode.
    using KeptEntries = std::array<std::optional<std::pair<ino_t, std::int64_t>>, 4>;
    static KeptEntries keptEntriesIn(const Path& directory);

    const AppContext context_;
    Owner& owner_;
    std::optional<std::string> unavailableReason_;
    std::optional<std::string> syncError_;
    std::optional<std::string> failureCause_;
    std::optional<std::string> rightsCatchingUp_;
    std::optional<std::string> storeLost_;
    std::optional<std::string> audioWithoutRoom_;
    std::optional<std::string> audioRefused_;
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
        // What the audio copies take, which turning audio sharing off would free beyond that.
        std::int64_t audioBytes = 0;
        // Whether agents read nothing of the store meanwhile.
        bool unread = false;
    };
    // What the window was told of the room that agents wait for, while it waits.
    std::optional<std::string> roomNotice_;
    std::optional<RoomFailure> roomFailure_;
    // What the last publication that succeeded wrote.
    AgentShareWriter::Written written_;
    bool followingRoom_ = false;
    int roomShown_ = 0;
    std::optional<Date> lastSync_;
    std::optional<Path> directory_;
    // Tells orvane-mcp that this run is there.
    std::optional<FileDescriptor> presence_;
    bool holdingPresence_ = false;
    // As the directory's watch last saw them.
    KeptEntries keptEntries_;
    bool keepingWithdrawn_ = false;
    bool withdrawnChangedAgain_ = false;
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
    // Publications in a row that could not read the store in place.
    int failedReads_ = 0;
    State state_ = State::current;
    // The next try, by the rule of the state that scheduled it.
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
