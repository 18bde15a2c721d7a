#include "app/sharing/SharePublication.h"

#include "agent_share/SharedDirectory.h"
#include "agent_share/SharedRoom.h"
#include "agent_share/audio/AudioStore.h"
#include "agent_share/store/AgentShareReader.h"
#include "agent_share/store/ShareWithdrawal.h"
#include "app/Activity.h"
#include "app/FailureCause.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/QuitGate.h"
#include "base/Log.h"
#include "local/library/LocalLibraryError.h"

#include <QFileInfo>
#include <QPointer>

#include <fmt/format.h>
#include <sys/stat.h>

namespace orvane {

std::string liveAudioCleanupFailure(const std::exception& error) {
    return withCauseSentence("实时音频清理失败，请检查共享目录。", shareDirectoryCauseTextOf(error));
}

std::optional<std::string> clearLiveAudio(const Path& directory) {
    const auto cleared = outcomeOf([&] { LiveAudioFeed::clear(directory); });
    if (cleared)
        return std::nullopt;
    const std::exception& error = exceptionOf(cleared.error());
    logWarning("sharing", "live audio left to agents was not removed: {}", error.what());
    return liveAudioCleanupFailure(error);
}

namespace {

constexpr auto quietPeriod = 2s;
constexpr auto longestRetryDelay = 60s;
// Checks whether a shared directory that could not be written can be written again.
constexpr auto probeInterval = 2s;
constexpr auto withdrawalUnpublished = "Agent 共享库更新失败，旧内容可能仍可被读取。";
constexpr auto withdrawalWithheld = "Agent 共享库更新失败，Agent 暂时无法读取共享内容，正在重试。";
constexpr auto withdrawalWaitsForRoom = "Agent 已无法读取移走的内容；共享库的更新在等待共享目录所在的磁盘腾出空间。";
constexpr auto rightsNotYetPublished = "授权更新尚未完成，Agent 可能仍可读取旧内容。正在重试。";
constexpr auto publicationFailure = "共享库更新或清理失败，请检查共享目录。已保存的录音不受影响。";
constexpr auto publicationOutOfSpace = "共享库更新失败：共享目录所在的磁盘已满，请释放空间。已保存的录音不受影响。";
constexpr auto cannotWrite = "Agent 接入不可用：无法写入共享目录";
constexpr auto diskFull = "Agent 接入不可用：共享目录所在的磁盘已满，请释放空间。";
constexpr auto storeMissing = "Agent 暂时无法读取共享内容：共享库文件缺失，Orvane 正在重建共享库。";

// A publication writes the shared directory, and writes and reads the library, which another program may hold. What
// the library refused names the library.
std::optional<std::string> publicationCauseTextOf(const std::exception& error) {
    if (isOutOfSpace(error))
        return causeText({Cause::diskFull}, {});
    if (errorCode<LocalLibraryError>(error))
        return libraryCauseTextOf(error);
    return shareDirectoryCauseTextOf(error).or_else([&] { return heldLibraryCauseTextOf(error); });
}

// A full disk has words of its own; another cause takes the place of what to check.
std::string publicationFailureText(const std::exception& error) {
    if (isOutOfSpace(error))
        return publicationOutOfSpace;
    const auto cause = publicationCauseTextOf(error);
    return cause ? fmt::format("共享库更新或清理失败，{}。已保存的录音不受影响。", *cause) : publicationFailure;
}

// A publication that failed for want of room, with the free bytes on the disk once its draft had gone, where they
// could be measured.
class OutOfRoom : public AgentShareWriter::NoRoom {
public:
    OutOfRoom(const AgentShareWriter::NoRoom& cause, std::optional<std::int64_t> available, std::int64_t audioBytes)
        : NoRoom(cause), available_(available), audioBytes_(audioBytes) {}

    const std::optional<std::int64_t>& available() const { return available_; }
    // What the audio copies take of the disk, which turning audio sharing off frees.
    std::int64_t audioBytes() const { return audioBytes_; }

private:
    std::optional<std::int64_t> available_;
    std::int64_t audioBytes_;
};

// A publication that failed for want of room says with how much room to try again: where the store did not say, the
// room that the disk keeps free beside the live one.
template <class Body>
auto sayingRoomWanted(const Path& directory, Body body) {
    const auto measured = [&]() -> std::optional<std::int64_t> {
        const auto free = outcomeOf([&] { return sharedRoom::available(directory); });
        return free ? std::optional(*free) : std::nullopt;
    };
    const auto audioBytes = [&] { return outcomeOf([&] { return AudioStore::keptBytes(directory); }).value_or(0); };
    try {
        return body();
    } catch (const AgentShareWriter::NoRoom& error) {
        throw OutOfRoom(error, measured(), audioBytes());
    } catch (const std::exception& error) {
        if (!isOutOfSpace(error))
            throw;
        throw OutOfRoom(AgentShareWriter::NoRoom(sharedRoom::keptFree(directory), error.what()), measured(),
                        audioBytes());
    }
}

// Why the disk must have more free than the audio takes: what it keeps free beside a store of `storeBytes`, which the
// figures that ask for room include.
std::string roomKeptForStore(std::int64_t storeBytes) {
    return fmt::format("磁盘上要始终留出 {}：共享库每次更新时先把改动写在它旁边（共享库大小的八分之一，另加 1 MB），"
                       "访问记录另要 1 MB。",
                       sharedRoom::megabytes(sharedRoom::keptFree(storeBytes)));
}

// While the disk has less free than it keeps for the next publication: which reads are refused, and how much more to
// free. Null while it has enough.
std::optional<std::string> audioRefusedText(const sharedRoom::Shortfall& room) {
    if (room.shortBy <= 0)
        return std::nullopt;
    return fmt::format(
        "共享目录所在的磁盘空间不足，Agent 截取音频片段会被拒绝；磁盘写满后，Agent 的任何音频读取都会被拒绝。"
        "请再释放 {} 空间。{}",
        sharedRoom::megabytes(room.shortBy), roomKeptForStore(room.storeBytes));
}

// Less and less often, the more publications in a row have failed for the same cause.
Duration backoff(int& failures) {
    return std::min<Duration>(quietPeriod * (1 << std::min(failures++, 5)), longestRetryDelay);
}

// Whether a publication could write in the shared directory now.
Task<bool> isWritable(Path directory) {
    co_return (co_await attempt(runOnOwnThread([directory] { checkWritable(directory); }))).has_value();
}

} // namespace

SharePublication::SharePublication(const AppContext& context, Owner& owner) : context_(context), owner_(owner) {
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        // Only what someone did to what this run keeps there is followed, however often agents read.
        if (const auto kept = keptEntriesIn(*directory_); std::exchange(keptEntries_, kept) == kept)
            return;
        spawnLogged(context_.executor, holdPresence());
        spawnLogged(context_.executor, keepWithdrawn());
        // A publication that builds the store whole takes the live one away first: only a removal by someone else
        // is said.
        if (publications_ == 0)
            followStoreLoss();
        republishIfMissing();
    });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this,
            [this] { spawnLogged(context_.executor, keepWithdrawn()); });
    context.quitGate.addVeto([this] { return allowsQuit(); });
}

// A change that waits for its quiet period, such as a new title, is published before the program ends, once for each
// quit: a library that keeps changing does not hold it up.
bool SharePublication::allowsQuit() {
    if (publishingForQuit_)
        return false;
    if (!quietPending_ || !available()) {
        publishedForQuit_ = false;
        return true;
    }
    if (std::exchange(publishedForQuit_, true))
        return true;
    publishingForQuit_ = true;
    spawnLogged(context_.executor, publishBeforeQuit());
    return false;
}

Task<> SharePublication::publishBeforeQuit() {
    const ScopeExit done([this] { publishingForQuit_ = false; });
    co_await attempt(shielded(publish()));
    publishingForQuit_ = false;
    context_.quitGate.requestQuit();
}

Task<std::optional<AgentShareSync::UndoneTakeBack>> SharePublication::install() {
    // Before the publisher's, so that a change is counted before the store that it withdraws goes, and a publication
    // that its removal brings about knows that it publishes the change.
    observation_ = AgentShareLibrary(*context_.session.library()).observeChanges([this] {
        ++changes_;
        QMetaObject::invokeMethod(this, [this] { scheduleRebuild(); }, Qt::QueuedConnection);
    });
    const auto directory = sharedDirectory();
    if (!directory) {
        set(unavailableReason_, "当前构建不支持 Agent 接入。");
        co_return std::nullopt;
    }
    directory_ = *directory;
    co_await holdPresence();
    // Before anything is taken back in this run.
    auto undone = co_await undoneTakeBack();
    co_await guard();
    co_await openDirectory();
    co_return undone;
}

// Before this run takes away a store or serves live audio, for as long as it runs. A lock file that someone removed
// is put back, so that orvane-mcp does not take this run for one that has ended.
Task<> SharePublication::holdPresence() {
    if (holdingPresence_)
        co_return;
    holdingPresence_ = true;
    const ScopeExit done([this] { holdingPresence_ = false; });
    // Not behind a publication, which may take long.
    auto held = co_await attempt(runOnOwnThread(
        [directory = *directory_, current = std::move(presence_)] mutable -> std::optional<FileDescriptor> {
            if (current && holdsPresence(directory, *current))
                return std::move(current);
            return holdApplicationPresence(directory);
        }));
    if (held)
        presence_ = std::move(*held);
    // Until the shared directory has been made, there is nothing to hold.
    else if (errnoOf(exceptionOf(held.error())) != ENOENT)
        logError("sharing", "The application's presence in the shared directory cannot be held: {}",
                 exceptionOf(held.error()).what());
}

// What the user withdraws goes at once also while there is no publisher, as when the disk is full at a launch.
Task<> SharePublication::guard() {
    auto made = co_await attempt(publisher_.run([directory = *directory_, library = context_.session.library()] {
        return AgentShareSync::guard(library, directory);
    }));
    if (made)
        guard_ = std::move(*made);
}

Task<std::optional<AgentShareSync::UndoneTakeBack>> SharePublication::undoneTakeBack() {
    const auto undone =
        co_await attempt(publisher_.run([directory = *directory_, library = context_.session.library()] {
            return AgentShareSync::undoneTakeBack(*library, directory);
        }));
    if (!undone) {
        logError("sharing", "A take-back cut short cannot be told: {}", exceptionOf(undone.error()).what());
        co_return std::nullopt;
    }
    co_return *undone;
}

// Makes the publisher, once the shared directory can be written. Whether there is one.
Task<bool> SharePublication::openDirectory() {
    if (sync_)
        co_return true;
    const auto made = co_await attempt(publisher_.run([directory = *directory_, library = context_.session.library()] {
        auto sync = std::make_shared<AgentShareSync>(library, directory);
        auto uncleared = AudioStore::exists(directory) ? clearLiveAudio(directory) : std::nullopt;
        AgentShareWriter::sweepAudioWithin(directory, AudioStore::shortWait);
        return std::pair(sync, std::move(uncleared));
    }));
    if (!made) {
        set(failureCause_, shareDirectoryCauseTextOf(exceptionOf(made.error())));
        set(unavailableReason_, isOutOfSpace(exceptionOf(made.error()))
                                    ? diskFull
                                    : shareDirectoryFailure(cannotWrite, exceptionOf(made.error()), "请检查它的权限"));
        co_return false;
    }
    sync_ = made->first;
    co_await holdPresence();
    guard_ = {};
    set(leftBehind_, std::nullopt);
    if (made->second)
        owner_.noteLeftoverLiveAudio(std::move(*made->second));
    set(unavailableReason_, std::nullopt);
    set(failureCause_, std::nullopt);
    watchDirectory();
    co_return true;
}

// What this run keeps in the shared directory, each entry by its inode and change time, or nothing where it is
// missing: agents change the directory at every read, through the access log and the log of the store, and leave all
// of these as they are.
SharePublication::KeptEntries SharePublication::keptEntriesIn(const Path& directory) {
    constexpr const char* names[] = {AgentShareFormat::databaseName, AgentShareFormat::withdrawalName,
                                     AgentShareFormat::presenceLockName};
    KeptEntries entries;
    for (std::size_t index = 0; index < std::size(names); ++index)
        if (struct stat status{}; lstat((directory / names[index]).c_str(), &status) == 0)
            entries[index] =
                std::pair(status.st_ino, std::int64_t(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec);
    // Every publication writes the log: only its removal or replacement counts.
    if (struct stat status{};
        lstat((directory / (std::string(AgentShareFormat::databaseName) + "-wal")).c_str(), &status) == 0)
        entries.back() = std::pair(status.st_ino, std::int64_t(0));
    return entries;
}

void SharePublication::watchDirectory() {
    keptEntries_ = keptEntriesIn(*directory_);
    watcher_.addPath(QString::fromStdString(directory_->native()));
    watchWithdrawal();
}

// A file that is replaced in place changes nothing in the directory, and one that is removed leaves the watch.
void SharePublication::watchWithdrawal() {
    const auto path = QString::fromStdString((*directory_ / AgentShareFormat::withdrawalName).native());
    // The watch of a file that a rename replaced follows the file that went.
    if (watcher_.files().contains(path))
        watcher_.removePath(path);
    if (QFileInfo::exists(path))
        watcher_.addPath(path);
}

// What this run withdrew from the live store, which someone removed or replaced beside it, is written again at once,
// and a publication follows that holds nothing of it. One look at a time, which may wait for a publication to let go
// of the directory: a change meanwhile is looked at once more after it.
Task<> SharePublication::keepWithdrawn() {
    if (!sync_)
        co_return;
    if (std::exchange(keepingWithdrawn_, true)) {
        withdrawnChangedAgain_ = true;
        co_return;
    }
    const ScopeExit done([this] { keepingWithdrawn_ = false; });
    do {
        withdrawnChangedAgain_ = false;
        watchWithdrawal();
        const auto amiss = co_await attempt(runOnOwnThread([sync = sync_] { return sync->keepWithdrawn(); }));
        watchWithdrawal();
        if (amiss && *amiss)
            co_await tryNow();
    } while (withdrawnChangedAgain_);
}

// A store that someone removed, or whose log someone removed beside a reader, is published again, rather than waiting
// for the next change of the library: where nothing is owed, since a publication owed is tried by the rule of its
// state.
void SharePublication::republishIfMissing() {
    if (!sync_ || !settings().enabled || publicationPending_ || failedWithdrawals_ > 0)
        return;
    const auto store = *directory_ / AgentShareFormat::databaseName;
    if (std::error_code ignored; !std::filesystem::exists(store, ignored)) {
        logWarning("sharing", "The share store is missing, and is published again");
        spawnLogged(context_.executor, tryNow());
    } else if (storeLogLost(store)) {
        // Nobody can read it until a new one is in place.
        logWarning("sharing", "The share store lost its log, and is published again");
        spawnLogged(context_.executor, tryNow());
    }
}

// A store file that someone removed is said until one is in place again, or until a failed publication says why there
// is none: agents read nothing meanwhile.
void SharePublication::followStoreLoss() {
    std::error_code ignored;
    std::optional<std::string> lost;
    if (sync_ && settings().enabled && !syncError_ &&
        !std::filesystem::exists(*directory_ / AgentShareFormat::databaseName, ignored))
        lost = storeMissing;
    if (lost == storeLost_)
        return;
    if (storeLost_) {
        if (context_.notice.text() == storeLost_)
            context_.notice.clear();
        if (owner_.message() == storeLost_)
            owner_.clearMessage();
    }
    if (lost && owner_.message() != lost)
        owner_.tell(*lost);
    set(storeLost_, std::move(lost));
}

void SharePublication::scheduleRebuild() {
    // Further changes do not put off a publication that is already owed.
    if (!hasSomethingToPublish() || (publicationPending_ && delayed_))
        return;
    tryAgainIn(State::due, quietPeriod);
}

// Puts the publication in `state`, and with it its next try: the quiet period, or less and less often, are the
// scheduler's; the room is looked at by the room's watch; a publication with nothing owed waits for a change.
void SharePublication::enter(State state) {
    switch (state) {
    case State::due:
        return tryAgainIn(state, quietPeriod);
    case State::waitingForStore:
        return tryAgainIn(state, backoff(failedReads_));
    case State::withheld:
        return tryAgainIn(state, backoff(failedWithdrawals_));
    case State::current:
    case State::waitingForRoom:
        // A try already scheduled, as for a change made meanwhile, comes first; it enters a state of its own once it
        // has ended.
        if (!delayed_)
            state_ = state;
        followRoom();
        return;
    }
}

// Once a try has ended with nothing scheduled after it: waiting for room while what it wrote, or failed to write,
// still has none on the disk.
void SharePublication::enterAtRest() {
    enter(roomWanted_ > 0 ? State::waitingForRoom : State::current);
}

// The try that something seen from outside calls for at once, in whatever state: room made on the disk, or what this
// run keeps in the shared directory changed under it. Not beside another publication, which comes to its own state.
Task<> SharePublication::tryNow() {
    if (publications_ == 0)
        co_await publish();
}

// The next try, in place of the one scheduled before: after `delay`, by the rule of `state`.
void SharePublication::tryAgainIn(State state, Duration delay) {
    delayed_.cancel();
    state_ = state;
    quietPending_ = state == State::due;
    delayed_ = spawnLogged(context_.executor, tryAgainLater(state, delay));
}

Task<> SharePublication::tryAgainLater(State state, Duration delay) {
    if (state == State::withheld)
        co_await waitUnlessWritable(delay);
    else
        co_await sleepFor(delay);
    throwIfCancelled(co_await currentStopToken());
    delayed_ = {};
    switch (state) {
    case State::due:
        if (!hasSomethingToPublish())
            co_return;
        // A publication owed is tried again with a change of the library only where it would bring agents
        // something.
        if (publicationPending_ && publications_ == 0 && !co_await retryBringsSomething()) {
            quietPending_ = false;
            co_return enterAtRest();
        }
        break;
    case State::withheld:
        logInfo("sharing", "A publication that failed while agents could read what was withdrawn is tried again");
        break;
    case State::waitingForStore:
        logInfo("sharing", "A publication that could not read the share store in place is tried again");
        break;
    case State::current:
    case State::waitingForRoom:
        break;
    }
    co_await publish();
}

// Sooner than the delay once the shared directory, which could not be written, can be written again.
Task<> SharePublication::waitUnlessWritable(Duration delay) {
    const bool failing = !co_await isWritable(*directory_);
    for (Duration waited{}; waited < delay; waited += probeInterval) {
        co_await sleepFor(std::min<Duration>(probeInterval, delay - waited));
        if (failing && waited + probeInterval < delay && co_await isWritable(*directory_))
            break;
    }
}

// Whether a publication would change what agents read: where the store in place holds no recording and was written
// with the settings of now, and lets out what the library lets out now, as with nothing shared, it would only write
// the same store again, whatever else changed in the library. A publication that failed for want of room would
// otherwise fail again with each change.
Task<bool> SharePublication::retryBringsSomething() {
    if (publishedSettings_ != settings())
        co_return true;
    const auto brings = co_await attempt(publisher_.run([sync = sync_] {
        std::error_code ignored;
        const auto readable = sync->readable();
        return !readable || !readable->empty() || sync->withheld() || sync->rightsPending() ||
               !std::filesystem::exists(sync->directory() / AgentShareFormat::databaseName, ignored);
    }));
    co_return brings.value_or(true);
}

Task<> SharePublication::publish() {
    if (!directory_)
        co_return;
    std::exchange(delayed_, {}).cancel();
    quietPending_ = false;
    ++publications_;
    set(publicationPending_, true);
    if (!co_await openDirectory()) {
        --publications_;
        co_await retryWithdrawal();
        co_return co_await readLeftBehind();
    }
    sayUnwithdrawn();
    const auto changes = changes_.load();
    const auto publishing = settings();
    const auto published = co_await attempt(publisher_.run([this](const std::stop_token& stop) {
        auto written = sayingRoomWanted(sync_->directory(), [&] { return sync_->rebuild(stop); });
        const auto available = written.audioWithoutRoom == 0
                                   ? 0
                                   : outcomeOf([&] { return sharedRoom::available(sync_->directory()); }).value_or(0);
        return std::pair(written, available);
    }));
    --publications_;
    if (published) {
        written_ = published->first;
        roomWanted_ = written_.roomWanted;
        showAudioWithoutRoom(published->second);
        publishedChanges_ = changes;
        publishedSettings_ = publishing;
        set(publicationPending_, publications_ > 0);
        set(syncError_, std::nullopt);
        set(failureCause_, std::nullopt);
        roomFailure_.reset();
        clearRoomNotice();
        set(readableWhileWaiting_, std::nullopt);
        set(rightsCatchingUp_, std::nullopt);
        set(lastSync_, Date::now());
        failedReads_ = 0;
        leaveWithheld();
        // Audio left out for want of room is copied once there is room.
        enterAtRest();
        // A removal of the store while this publication ran was not followed then.
        republishIfMissing();
    } else if (const auto& error = exceptionOf(published.error()); !isCancelled(error)) {
        co_await enterAfterFailure(error);
    }
    followStoreLoss();
    // What agents read through the store that was there, or is there now.
    if (published || !isCancelled(exceptionOf(published.error())))
        co_await owner_.followPublication();
}

// The state that the cause of a failed publication enters: a change of the library under it is due, or withheld where
// agents may read beyond the rights; a want of room waits for the room; a store that could not be read in place waits
// for the store; what agents may still read of a withdrawal is withheld; any other failure, said on the page, waits
// for the next change. One that had nothing new to bring says nothing, and waits only for room where it had none.
Task<> SharePublication::enterAfterFailure(const std::exception& error) {
    if (isError(error, AgentShareWriter::Conflict::staleRevision)) {
        // What agents read is still within the rights, since a commit that narrows them takes the store away, unless
        // that store could not be taken away.
        logInfo("sharing", "A publication was overtaken by a change of the library: {}", error.what());
        co_return co_await enterOvertaken();
    }
    const auto* noRoom = dynamic_cast<const OutOfRoom*>(&error);
    if (storeIsCurrent()) {
        // Such as one that a change already published had scheduled.
        logWarning("sharing", "A publication of what agents already read failed: {}", error.what());
        set(publicationPending_, publications_ > 0);
        // What it was for, such as audio that had no room before, still waits for the room.
        if (noRoom)
            roomWanted_ = noRoom->retried();
        co_return enterAtRest();
    }
    logError("sharing", "Publication failed: {}", error.what());
    set(syncError_, publicationFailureText(error));
    set(failureCause_, publicationCauseTextOf(error));
    roomFailure_.reset();
    if (noRoom) {
        roomWanted_ = noRoom->retried();
        if (noRoom->storeBytes() > 0 && noRoom->available()) {
            // The figure replaces what was said before anything else runs; whether agents read meanwhile, which
            // the notice says, is known a moment later.
            roomFailure_ = RoomFailure{.wanted = noRoom->wanted(),
                                       .storeBytes = noRoom->storeBytes(),
                                       .beyondDisk = noRoom->fitsTheDisk() ? 0 : noRoom->mostAvailable(),
                                       .audioBytes = noRoom->audioBytes()};
            showPublicationWithoutRoom(*noRoom->available());
            const bool unread = settings().enabled && !co_await agentsReadTheStore();
            if (roomFailure_ && unread) {
                roomFailure_->unread = true;
                showPublicationWithoutRoom(*noRoom->available());
            }
        }
    }
    enter(noRoom ? State::waitingForRoom : State::current);
    // Agents may still read what the user withdrew: withheld, which comes before any other state.
    co_await retryWithdrawal();
    // A store that could not be read for a while stays for agents as it was: where nothing else tries the publication
    // again, it is tried again for that, less and less often. So is one whose audio waited in vain for the audio
    // folder, which another program held, as an agent stopped inside an audio call: its text is in.
    if (!noRoom && (dynamic_cast<const AgentShareWriter::UnreadStore*>(&error) || AudioStore::waitedInVain(error)) &&
        !delayed_)
        enter(State::waitingForStore);
    // What the withdrawals left readable, once they are done.
    set(readableWhileWaiting_, noRoom ? sync_->readable() : std::nullopt);
}

// Agents must not go on reading what the user has taken back for longer than the shared folder keeps failing: what
// was published is taken out of their reach, and the publication is tried again, less and less often, until it
// succeeds. A shared folder that cannot be written at a launch is treated alike: its store is of an earlier run.
// Where what was withdrawn is written down beside the store in place, agents read none of it there, and the store stays
// for them, also after a failure that was owed: the publication only waits, for room or for the next change.
Task<> SharePublication::retryWithdrawal() {
    using enum AgentShareWriter::Withholding;
    const bool owed = failedWithdrawals_ > 0;
    const auto withheld =
        co_await attempt(publisher_.run([sync = sync_, directory = *directory_, library = context_.session.library(),
                                         owed] -> std::optional<AgentShareWriter::Withholding> {
            if (sync && ((!owed && !sync->outrunsRights() && !sync->withheld()) || sync->withdrawalHolds()))
                return std::nullopt;
            // An earlier run's store that holds nothing withdrawn since is no reason to warn, only to try again.
            if (!sync &&
                outcomeOf([&] { return AgentShareSync::publishedWithinRights(*library, directory); }).value_or(false))
                return AgentShareWriter::Withholding::nothingReadable;
            return sync ? sync->withhold() : AgentShareWriter::withhold(directory);
        }));
    // Nothing withdrawn is readable: what said otherwise of an earlier failure goes.
    if (withheld && !*withheld) {
        leaveWithheld();
        co_return;
    }
    const auto state = withheld ? **withheld : stillReadable;
    // With sharing off there is nothing to publish once nothing can be read; turning it on tries again.
    if (state != stillReadable && !settings().enabled) {
        context_.activity.setFlag(&ActivityFacts::withdrawnShareReadable, false);
        co_return;
    }
    showWithholding(state);
    enter(State::withheld);
}

// A take-back that could neither write down beside the store what it withdrew nor take the store away, as in a folder
// that cannot be changed at all, says so at once, whether or not a publication follows: its commit has returned with
// agents still reading what it withdrew. Whether it did.
bool SharePublication::sayUnwithdrawn() {
    if (!sync_ || !sync_->unwithdrawn())
        return false;
    showWithholding(AgentShareWriter::Withholding::stillReadable);
    return true;
}

// While the shared directory's disk has too little room for agents' audio, it is looked at again every few seconds,
// whatever else changes: the page says how it stands, and what a publication left out for want of room is copied
// once there is room for it.
void SharePublication::followRoom() {
    if (followingRoom_ || !isShortOfRoom())
        return;
    followingRoom_ = true;
    spawnLogged(context_.executor, watchRoom());
}

bool SharePublication::isShortOfRoom() const {
    if (!sync_ || !hasSomethingToPublish())
        return false;
    return roomWanted_ > 0 || (settings().enabled && settings().shareAudio && (audioRefused_ || roomShown_ > 0));
}

ScopeExit SharePublication::followRoomWhileShown() {
    ++roomShown_;
    followRoom();
    // A page may outlive the window's state.
    return ScopeExit([self = QPointer(this)] {
        if (self)
            --self->roomShown_;
    });
}

Task<> SharePublication::watchRoom() {
    const ScopeExit done([this] { followingRoom_ = false; });
    while (isShortOfRoom()) {
        co_await sleepFor(probeInterval);
        if (!isShortOfRoom())
            break;
        const auto room = co_await attempt(
            runOnOwnThread([directory = sync_->directory()] { return sharedRoom::shortfall(directory); }));
        if (!room || !isShortOfRoom())
            continue;
        set(audioRefused_,
            settings().enabled && settings().shareAudio ? audioRefusedText(*room) : std::optional<std::string>());
        showAudioWithoutRoom(room->available);
        showPublicationWithoutRoom(room->available);
        if (roomWanted_ > 0 && room->available >= roomWanted_ && publications_ == 0) {
            // Only once: the publication says again what still has no room.
            roomWanted_ = 0;
            logInfo("sharing", "The disk has the {} bytes free that a publication waited for", room->available);
            co_await tryNow();
        }
    }
}

// How much room to free for all of it, with `available` free now, and why some room stays free beside the store.
void SharePublication::showAudioWithoutRoom(std::int64_t available) {
    if (written_.audioWithoutRoom == 0)
        return set(audioWithoutRoom_, std::nullopt);
    if (written_.mostAvailable > 0 && written_.roomForAll > written_.mostAvailable)
        return set(
            audioWithoutRoom_,
            fmt::format("共享目录所在的磁盘空间不足，{} 条录音的音频未共享，标题和转写已共享。该磁盘即使只留下"
                        "共享库和已共享的音频，也只能腾出 {}，放不下全部音频所需的 {}；可关闭「允许共享音频」。{}",
                        written_.audioWithoutRoom, sharedRoom::megabytes(written_.mostAvailable),
                        sharedRoom::megabytes(written_.roomForAll), roomKeptForStore(written_.storeBytes)));
    set(audioWithoutRoom_,
        fmt::format("共享目录所在的磁盘空间不足，{} 条录音的音频未共享，标题和转写已共享。请再释放 {} "
                    "空间，或关闭「允许共享音频」。{}",
                    written_.audioWithoutRoom, sharedRoom::megabytes(written_.roomForAll - available),
                    roomKeptForStore(written_.storeBytes)));
}

// While a publication of the live store waits for more room than it had: how much more to free, with `available` free
// now.
void SharePublication::showPublicationWithoutRoom(std::int64_t available) {
    if (!roomFailure_)
        return;
    if (roomFailure_->beyondDisk > 0) {
        // The audio copies stay for as long as audio is shared; turning that off frees them.
        const auto audio = roomFailure_->audioBytes;
        const auto withoutAudio = roomFailure_->beyondDisk + audio;
        const bool audioMakesRoom = settings().shareAudio && audio > 0 && roomFailure_->wanted <= withoutAudio;
        return set(
            syncError_,
            fmt::format("共享库更新失败：这次更新需要共享目录所在的磁盘有 {} 可用空间，而该磁盘即使只留下"
                        "{}，也只能腾出 {}{}。已保存的录音不受影响。",
                        sharedRoom::megabytes(roomFailure_->wanted), audio > 0 ? "共享库和已共享的音频" : "共享库",
                        sharedRoom::megabytes(roomFailure_->beyondDisk),
                        audioMakesRoom
                            ? fmt::format("；关闭「允许共享音频」后可腾出 {}", sharedRoom::megabytes(withoutAudio))
                            : std::string()));
    }
    const auto toFree = sharedRoom::megabytes(roomFailure_->wanted - available);
    set(syncError_,
        fmt::format("共享库更新失败：共享目录所在的磁盘空间不足，请再释放 {} 空间。{}已保存的录音不受影响。", toFree,
                    roomKeptForStore(roomFailure_->storeBytes)));
    // Agents read nothing meanwhile, as when sharing was turned on again on a full disk: the window says so too.
    if (roomFailure_->unread)
        tellRoomNotice(
            fmt::format("Agent 暂时无法读取共享内容：共享目录所在的磁盘空间不足，请再释放 {} 空间。", toFree));
}

void SharePublication::tellRoomNotice(std::string text) {
    if (owner_.message() != text)
        owner_.tell(text);
    roomNotice_ = std::move(text);
}

void SharePublication::clearRoomNotice() {
    if (!roomNotice_)
        return;
    if (context_.notice.text() == roomNotice_)
        context_.notice.clear();
    if (owner_.message() == roomNotice_)
        owner_.clearMessage();
    roomNotice_.reset();
}

void SharePublication::showWithholding(AgentShareWriter::Withholding withheld) {
    using enum AgentShareWriter::Withholding;
    const bool readable = withheld == stillReadable;
    context_.activity.setFlag(&ActivityFacts::withdrawnShareReadable, readable);
    if (readable && !syncError_)
        set(syncError_, publicationFailure);
    // Without a publisher and with nothing taken away, the page's reason says all there is.
    const auto* text = readable ? withdrawalUnpublished : sync_ || withheld == removed ? withdrawalWithheld : nullptr;
    if (text && owner_.message() != text)
        owner_.tell(text);
}

// A publication that the library overtook: due again, with the rights that it brings said to be catching up, or
// withheld where agents may read beyond the rights, as when the store could not be taken away.
Task<> SharePublication::enterOvertaken() {
    const auto state = co_await attempt(publisher_.run([sync = sync_] {
        return std::pair(sync->outrunsRights() && !sync->withheld(), sync->rightsPending() && !sync->withheld());
    }));
    const auto [beyondRights, catchingUp] = state.value_or(std::pair(true, true));
    if (beyondRights) {
        co_await retryWithdrawal();
        // Only while it holds: a store that could be taken away is said by the notice.
        if (context_.activity.facts().withdrawnShareReadable) {
            set(syncError_, rightsNotYetPublished);
            set(failureCause_, std::nullopt);
            roomFailure_.reset();
        }
        co_return;
    }
    // A content change, such as a new title, only waits for the next publication.
    set(rightsCatchingUp_, catchingUp ? std::optional<std::string>(rightsNotYetPublished) : std::nullopt);
    scheduleRebuild();
}

// Whether agents read the store in place, rather than being told that it is being updated or cannot be read.
Task<bool> SharePublication::agentsReadTheStore() {
    const auto state = co_await attempt(
        runOnOwnThread([directory = *directory_] { return AgentShareReader(directory).status().state; }));
    co_return !state || *state == AgentShareStatus::State::ready;
}

// What the store of an earlier run lets agents read, while there is no publisher to replace it.
Task<> SharePublication::readLeftBehind() {
    auto readable =
        co_await attempt(publisher_.run([directory = *directory_] { return AgentShareSync::readableIn(directory); }));
    if (!sync_)
        set(leftBehind_, readable ? std::optional(std::move(*readable)) : std::nullopt);
}

// Whether the store that agents read is what a publication would write now: the last one succeeded, nothing has
// changed since it began, and nothing has taken it away.
bool SharePublication::storeIsCurrent() const {
    std::error_code ignored;
    return publishedChanges_ == changes_.load() && !syncError_ && failedWithdrawals_ == 0 && !sync_->withheld() &&
           std::filesystem::exists(*directory_ / AgentShareFormat::databaseName, ignored);
}

// Nothing withdrawn is readable any more: what the withheld state said goes.
void SharePublication::leaveWithheld() {
    failedWithdrawals_ = 0;
    context_.activity.setFlag(&ActivityFacts::withdrawnShareReadable, false);
    // An edit since the failure has reset the message, but not the notice that says it.
    const auto saysFailure = [](const std::optional<std::string>& text) {
        return text == withdrawalUnpublished || text == withdrawalWithheld;
    };
    if (saysFailure(context_.notice.text()))
        context_.notice.clear();
    if (saysFailure(owner_.message()))
        owner_.clearMessage();
}

void SharePublication::showAudioRefused(std::optional<std::string> refused) {
    set(audioRefused_, std::move(refused));
    followRoom();
}

std::optional<std::string> SharePublication::audioRefusedIn(const Path& directory) {
    return audioRefusedText(sharedRoom::shortfall(directory));
}

Task<bool> SharePublication::followCommit() {
    // Without a publisher, the action's commit has taken away what it withdrew, perhaps the store of an earlier run.
    if (!available() && directory_)
        co_await readLeftBehind();
    if (!hasSomethingToPublish()) {
        // No publication follows to take it out of agents' reach: it is tried again as for a failed withdrawal.
        if (sayUnwithdrawn())
            co_await retryWithdrawal();
        co_return false;
    }
    co_await shielded(publish());
    co_return true;
}

std::string SharePublication::failureWarning() const {
    if (owner_.message() == withdrawalWithheld)
        return withdrawalWithheld;
    // What the action withdrew is written down beside the store in place, which every read leaves out: only the
    // publication waits, for room.
    if (readableWhileWaiting_ && !context_.activity.facts().withdrawnShareReadable)
        return withdrawalWaitsForRoom;
    return withdrawalUnpublished;
}

} // namespace orvane
