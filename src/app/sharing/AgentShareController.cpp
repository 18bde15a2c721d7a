#include "app/sharing/AgentShareController.h"

#include "agent_share/AgentSharePaths.h"
#include "agent_share/SharedDirectory.h"
#include "agent_share/SharedRoom.h"
#include "agent_share/audio/AudioStore.h"
#include "agent_share/store/AgentShareWriter.h"
#include "app/Activity.h"
#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/QuitGate.h"
#include "app/library/RecordingActions.h"
#include "base/Log.h"
#include "base/Text.h"
#include "local/sharing/AgentShareSync.h"

#include <QFileInfo>
#include <QPointer>

#include <fmt/format.h>

#include <cmath>

namespace orvane {

std::string liveAudioCleanupFailure(const std::exception& error) {
    return withCauseSentence("实时音频清理失败，请检查共享目录。", shareDirectoryCauseTextOf(error));
}

namespace {

// Removes the live audio left in the shared directory. Why it could not, where it could not.
std::optional<std::string> clearLiveAudio(const Path& directory) {
    const auto cleared = outcomeOf([&] { LiveAudioFeed::clear(directory); });
    if (cleared)
        return std::nullopt;
    const std::exception& error = exceptionOf(cleared.error());
    logWarning("sharing", "live audio left to agents was not removed: {}", error.what());
    return liveAudioCleanupFailure(error);
}

constexpr auto quietPeriod = 2s;
constexpr auto longestRetryDelay = 60s;
// Checks whether a shared directory that could not be written can be written again.
constexpr auto probeInterval = 2s;
constexpr auto withdrawalUnpublished = "Agent 共享库更新失败，旧内容可能仍可被读取。";
constexpr auto withdrawalWithheld = "Agent 共享库更新失败，Agent 暂时无法读取共享内容，正在重试。";
constexpr auto rightsNotYetPublished = "授权更新尚未完成，Agent 可能仍可读取旧内容。正在重试。";
constexpr auto publicationFailure = "共享库更新或清理失败，请检查共享目录。已保存的录音不受影响。";
constexpr auto publicationOutOfSpace = "共享库更新失败：共享目录所在的磁盘已满，请释放空间。已保存的录音不受影响。";
constexpr auto cannotWrite = "Agent 接入不可用：无法写入共享目录";
constexpr auto diskFull = "Agent 接入不可用：共享目录所在的磁盘已满，请释放空间。";
constexpr std::size_t accessLogLimit = 50;
constexpr auto badProjectName = "项目名需为 1–80 个字符，且不能与已有项目重名";
constexpr auto badPath = "路径需为绝对路径，每个项目最多 32 个";
constexpr auto unreadable = "Agent 接入设置读取失败";

// “甲”、“乙”、“丙”等 N 条录音, or fewer named alone.
std::string recordingsNamed(const std::vector<std::string>& titles) {
    constexpr std::size_t named = 3;
    std::vector<std::string> quoted;
    for (const auto& title : titles | std::views::take(named))
        quoted.push_back(fmt::format("“{}”", title));
    auto said = text::join(quoted, "、");
    if (titles.size() > named)
        said += fmt::format("等 {} 条录音", titles.size());
    return said;
}

// What the end of the last run undid, as the user asked for it: a take-back that agents had felt, whose commit did not
// come. A move to 最近删除 names what stayed outside it, shared or not; a project, its name.
std::string undoneTakeBackLabel(const AgentShareSync::UndoneTakeBack& undone) {
    if (!undone.untrashed.empty())
        return recordingsNamed(undone.untrashed) + "未移到最近删除，仍在原处，共享设置保持原样，可再次移到最近删除。";
    if (!undone.projects.empty()) {
        std::vector<std::string> quoted;
        for (const auto& name : undone.projects)
            quoted.push_back(fmt::format("“{}”", name));
        const auto projects = "项目" + text::join(quoted, "、");
        if (undone.titles.empty())
            return projects + "的共享收回未完成，仍共享给 Agent，可再次设置。";
        return fmt::format("{}的共享收回未完成，{}与其中 {} 条录音仍共享给 Agent，可再次设置。", projects,
                           undone.projects.size() > 1 ? "它们" : "它", undone.titles.size());
    }
    if (undone.titles.empty())
        return "上次对 Agent 接入的收回未完成，设置保持原样，可再次设置。";
    return recordingsNamed(undone.titles) + "的共享收回未完成，仍共享给 Agent，可再次设置。";
}

// A publication writes the shared directory and reads the library, which another program may hold.
std::optional<std::string> publicationCauseTextOf(const std::exception& error) {
    if (isOutOfSpace(error))
        return causeText({Cause::diskFull}, {});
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
    OutOfRoom(const AgentShareWriter::NoRoom& cause, std::optional<std::int64_t> available)
        : NoRoom(cause), available_(available) {}

    const std::optional<std::int64_t>& available() const { return available_; }

private:
    std::optional<std::int64_t> available_;
};

// A publication that failed for want of room says with how much room to try again: where the store did not say, the
// room that the disk keeps free beside the live one.
template <class Body>
auto sayingRoomWanted(const Path& directory, Body body) {
    const auto measured = [&]() -> std::optional<std::int64_t> {
        const auto free = outcomeOf([&] { return sharedRoom::available(directory); });
        return free ? std::optional(*free) : std::nullopt;
    };
    try {
        return body();
    } catch (const AgentShareWriter::NoRoom& error) {
        throw OutOfRoom(error, measured());
    } catch (const std::exception& error) {
        if (!isOutOfSpace(error))
            throw;
        throw OutOfRoom(AgentShareWriter::NoRoom(sharedRoom::keptFree(directory), error.what()), measured());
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

// Whether a publication could write in the shared directory now.
Task<bool> isWritable(Path directory) {
    co_return (co_await attempt(runOnOwnThread([directory] { checkWritable(directory); }))).has_value();
}

} // namespace

AgentShareController::AgentShareController(const AppContext& context, RecordingActions& actions) : context_(context) {
    context.session.addStep(InstallStep::agentShare, [this] { return install(); });
    context.session.addStep(InstallStep::agentShareRebuild, [this] { return rebuildNow(); });
    actions.addFollowUp([this](RecordingActions::Action action) { return followRecordingAction(action); });
    connect(&context.browser, &LibraryBrowser::refreshed, this, [this] {
        if (loaded_)
            spawnLogged(context_.executor, reload());
    });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        spawnLogged(context_.executor, holdPresence());
        spawnLogged(context_.executor, keepWithdrawn());
        republishIfMissing();
    });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this,
            [this] { spawnLogged(context_.executor, keepWithdrawn()); });
    context.quitGate.addVeto([this] { return allowsQuit(); });
}

// A change that waits for its quiet period, such as a new title, is published before the program ends, once for each
// quit: a library that keeps changing does not hold it up.
bool AgentShareController::allowsQuit() {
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

Task<> AgentShareController::publishBeforeQuit() {
    const ScopeExit done([this] { publishingForQuit_ = false; });
    co_await attempt(shielded(rebuildNow()));
    publishingForQuit_ = false;
    context_.quitGate.requestQuit();
}

Task<> AgentShareController::install() {
    // Before the publisher's, so that a change is counted before the store that it withdraws goes, and a publication
    // that its removal brings about knows that it publishes the change.
    observation_ = AgentShareLibrary(*context_.session.library()).observeChanges([this] {
        ++changes_;
        QMetaObject::invokeMethod(this, [this] { scheduleRebuild(); }, Qt::QueuedConnection);
    });
    if (const auto directory = sharedDirectory()) {
        directory_ = *directory;
        co_await holdPresence();
        // Before anything is taken back in this run.
        co_await tellUndoneTakeBack();
        co_await guard();
        co_await openDirectory();
    } else {
        unavailableReason_ = "当前构建不支持 Agent 接入。";
    }
    notify();
    co_await reload();
}

// Before this run takes away a store or serves live audio, for as long as it runs. A lock file that someone removed
// is put back, so that orvane-mcp does not take this run for one that has ended.
Task<> AgentShareController::holdPresence() {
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
Task<> AgentShareController::guard() {
    auto made = co_await attempt(publisher_.run([directory = *directory_, library = context_.session.library()] {
        return AgentShareSync::guard(library, directory);
    }));
    if (made)
        guard_ = std::move(*made);
}

Task<> AgentShareController::tellUndoneTakeBack() {
    const auto undone =
        co_await attempt(publisher_.run([directory = *directory_, library = context_.session.library()] {
            return AgentShareSync::undoneTakeBack(*library, directory);
        }));
    if (!undone)
        co_return logError("sharing", "A take-back cut short cannot be told: {}", exceptionOf(undone.error()).what());
    if (*undone)
        context_.notice.showLasting(undoneTakeBackLabel(**undone));
}

// Makes the publisher, once the shared directory can be written. Whether there is one.
Task<bool> AgentShareController::openDirectory() {
    if (sync_)
        co_return true;
    const auto made = co_await attempt(publisher_.run([directory = *directory_, library = context_.session.library()] {
        auto sync = std::make_shared<AgentShareSync>(library, directory);
        auto uncleared = AudioStore::exists(directory) ? clearLiveAudio(directory) : std::nullopt;
        AgentShareWriter::sweepAudio(directory);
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
        leftoverLiveAudio_ = std::move(made->second);
    set(unavailableReason_, std::nullopt);
    set(failureCause_, std::nullopt);
    watchDirectory();
    co_return true;
}

void AgentShareController::watchDirectory() {
    watcher_.addPath(QString::fromStdString(directory_->native()));
    watchWithdrawal();
}

// A file that is replaced in place changes nothing in the directory, and one that is removed leaves the watch.
void AgentShareController::watchWithdrawal() {
    const auto path = QString::fromStdString((*directory_ / AgentShareFormat::withdrawalName).native());
    // The watch of a file that a rename replaced follows the file that went.
    if (watcher_.files().contains(path))
        watcher_.removePath(path);
    if (QFileInfo::exists(path))
        watcher_.addPath(path);
}

// What this run withdrew from the live store, which someone removed or replaced beside it, is written again at once,
// and a publication follows that holds nothing of it.
Task<> AgentShareController::keepWithdrawn() {
    if (!sync_)
        co_return;
    watchWithdrawal();
    const auto amiss = co_await attempt(runOnOwnThread([sync = sync_] { return sync->keepWithdrawn(); }));
    watchWithdrawal();
    if (amiss && *amiss && publications_ == 0)
        co_await rebuildNow();
}

// A store that someone removed is published again, rather than waiting for the next change of the library.
void AgentShareController::republishIfMissing() {
    if (!sync_ || !settings().enabled || publicationPending_ || failedWithdrawals_ > 0)
        return;
    if (std::error_code ignored; !std::filesystem::exists(*directory_ / AgentShareFormat::databaseName, ignored))
        spawnLogged(context_.executor, rebuildNow());
}

Task<> AgentShareController::reload() {
    co_await reread(true);
}

Task<> AgentShareController::reread(bool sayFailure) {
    if (!context_.session.library())
        co_return;
    auto read = co_await attempt(context_.session.run([](const LocalLibrary& library) {
        const AgentShareLibrary sharing(library);
        return Stored{sharing.settings(), sharing.projects(), sharing.contexts()};
    }));
    if (!read) {
        if (sayFailure)
            tell(withLibraryCause(unreadable, exceptionOf(read.error())));
        co_return;
    }
    // What a read that failed said is not so any longer.
    if (message_ && message_->starts_with(unreadable)) {
        if (context_.notice.text() == message_)
            context_.notice.clear();
        set(message_, std::nullopt);
    }
    // Reads come back in the order they were asked for; the access log, read on a thread of its own, may not. Kept
    // after it, an earlier read could put back settings that a later one had replaced.
    set(stored_, std::move(*read));
    set(loaded_, true);
    co_await refreshAccessLog();
}

void AgentShareController::removeLeftoverLiveAudio() {
    if (leftoverLiveAudio_ && sync_)
        set(leftoverLiveAudio_, clearLiveAudio(sync_->directory()));
}

void AgentShareController::requestReload() {
    spawnLogged(context_.executor, reload());
}

void AgentShareController::clearAccessLog() {
    spawnLogged(context_.executor, emptyAccessLog());
}

Task<> AgentShareController::refreshAccessLog() {
    if (!sync_)
        co_return;
    const bool sharesAudio = settings().enabled && settings().shareAudio;
    auto entries = co_await attempt(runOnOwnThread([directory = sync_->directory(), sharesAudio] {
        auto entries = AgentShareAccessLog::entries(directory);
        std::optional<std::string> refused;
        if (sharesAudio)
            if (const auto room = outcomeOf([&] { return sharedRoom::shortfall(directory); }))
                refused = audioRefusedText(*room);
        return std::pair(std::move(entries), std::move(refused));
    }));
    if (!entries) {
        const auto& error = exceptionOf(entries.error());
        logError("sharing", "The access log cannot be read: {}", error.what());
        // What was shown before is no longer known to be all that agents read.
        set(accessLog_, std::vector<AgentShareAccessEntry>{});
        co_return set(accessLogFailure_, withShareDirectoryCause("访问记录无法读取", error));
    }
    set(accessLogFailure_, std::nullopt);
    set(audioRefused_, std::move(entries->second));
    followRoom();
    // The newest first.
    auto& lines = entries->first;
    std::ranges::reverse(lines);
    lines.resize(std::min(lines.size(), accessLogLimit));
    set(accessLog_, std::move(lines));
}

Task<> AgentShareController::emptyAccessLog() {
    if (!sync_)
        co_return;
    const auto cleared =
        co_await attempt(runOnOwnThread([directory = sync_->directory()] { AgentShareAccessLog::clear(directory); }));
    if (!cleared)
        co_return tell(withShareDirectoryCause("访问记录未清空", exceptionOf(cleared.error())));
    set(accessLog_, std::vector<AgentShareAccessEntry>{});
}

void AgentShareController::tell(const std::string& failure) {
    set(message_, failure);
    context_.notice.show(failure);
}

void AgentShareController::scheduleRebuild() {
    // Further changes do not put off a publication that is already owed.
    if (!hasSomethingToPublish() || (publicationPending_ && delayed_))
        return;
    delayed_.cancel();
    delayed_ = spawnLogged(context_.executor, rebuildLater(quietPeriod));
    quietPending_ = true;
}

Task<> AgentShareController::rebuildLater(Duration delay) {
    co_await sleepFor(delay);
    throwIfCancelled(co_await currentStopToken());
    delayed_ = {};
    if (!hasSomethingToPublish())
        co_return;
    // A publication owed is tried again with a change of the library only where it would bring agents something.
    if (publicationPending_ && publications_ == 0 && !co_await retryBringsSomething()) {
        quietPending_ = false;
        co_return;
    }
    co_await rebuildNow();
}

// Whether a publication would change what agents read: where the store in place holds no recording and was written
// with the settings of now, and lets out what the library lets out now, as with nothing shared, it would only write
// the same store again, whatever else changed in the library. A publication that failed for want of room would
// otherwise fail again with each change.
Task<bool> AgentShareController::retryBringsSomething() {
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

Task<> AgentShareController::rebuildNow() {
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
        mergeTriedWith_ = 0;
        roomWanted_ = written_.roomWanted;
        showAudioWithoutRoom(published->second);
        followRoom();
        publishedChanges_ = changes;
        publishedSettings_ = publishing;
        set(publicationPending_, publications_ > 0);
        set(syncError_, std::nullopt);
        set(failureCause_, std::nullopt);
        roomFailure_.reset();
        set(readableWhileWaiting_, std::nullopt);
        set(rightsCatchingUp_, std::nullopt);
        set(lastSync_, Date::now());
        settleWithdrawal();
        // A removal of the store while this publication ran was not followed then.
        republishIfMissing();
    } else if (const auto& error = exceptionOf(published.error());
               isError(error, AgentShareWriter::Conflict::staleRevision)) {
        // The library changed under it. What agents read is still within the rights, since a commit that narrows
        // them takes the store away, unless that store could not be taken away.
        co_await followStaleRevision();
    } else if (!isCancelled(error) && storeIsCurrent()) {
        // A publication that had nothing new to bring, such as one that a change already published had scheduled.
        logWarning("sharing", "A publication of what agents already read failed: {}", error.what());
        set(publicationPending_, publications_ > 0);
    } else if (!isCancelled(error)) {
        logError("sharing", "Publication failed: {}", error.what());
        set(syncError_, publicationFailureText(error));
        set(failureCause_, publicationCauseTextOf(error));
        roomFailure_.reset();
        // Once there is room, it is tried again without another change.
        const auto* noRoom = dynamic_cast<const OutOfRoom*>(&error);
        if (noRoom) {
            roomWanted_ = noRoom->wanted();
            if (noRoom->storeBytes() > 0 && noRoom->available()) {
                roomFailure_ = RoomFailure{.wanted = noRoom->wanted(),
                                           .storeBytes = noRoom->storeBytes(),
                                           .beyondDisk = noRoom->fitsTheDisk() ? 0 : noRoom->mostAvailable()};
                showPublicationWithoutRoom(*noRoom->available());
            }
            followRoom();
        }
        co_await retryWithdrawal();
        // What the withdrawals left readable, once they are done.
        set(readableWhileWaiting_, noRoom ? sync_->readable() : std::nullopt);
    }
    // What agents read through the store that was there, or is there now.
    if (published || !isCancelled(exceptionOf(published.error())))
        co_await refreshAccessLog();
}

// Agents must not go on reading what the user has taken back for longer than the shared folder keeps failing: what
// was published is taken out of their reach, and the publication is tried again, less and less often, until it
// succeeds. A shared folder that cannot be written at a launch is treated alike: its store is of an earlier run.
Task<> AgentShareController::retryWithdrawal() {
    using enum AgentShareWriter::Withholding;
    const bool owed = failedWithdrawals_ > 0;
    const auto withheld =
        co_await attempt(publisher_.run([sync = sync_, directory = *directory_, library = context_.session.library(),
                                         owed] -> std::optional<AgentShareWriter::Withholding> {
            if (sync && !owed && !sync->outrunsRights() && !sync->withheld())
                return std::nullopt;
            // An earlier run's store that holds nothing withdrawn since is no reason to warn, only to try again.
            if (!sync &&
                outcomeOf([&] { return AgentShareSync::publishedWithinRights(*library, directory); }).value_or(false))
                return AgentShareWriter::Withholding::nothingReadable;
            return sync ? sync->withhold() : AgentShareWriter::withhold(directory);
        }));
    if (withheld && !*withheld) {
        context_.activity.setFlag(&ActivityFacts::withdrawnShareReadable, false);
        co_return;
    }
    const auto state = withheld ? **withheld : stillReadable;
    // With sharing off there is nothing to publish once nothing can be read; turning it on tries again.
    if (state != stillReadable && !settings().enabled) {
        context_.activity.setFlag(&ActivityFacts::withdrawnShareReadable, false);
        co_return;
    }
    showWithholding(state);
    const auto delay = std::min<Duration>(quietPeriod * (1 << std::min(failedWithdrawals_++, 5)), longestRetryDelay);
    delayed_.cancel();
    quietPending_ = false;
    delayed_ = spawnLogged(context_.executor, retryLater(delay));
}

// While the shared directory's disk has too little room for agents' audio, it is looked at again every few seconds,
// whatever else changes: the page says how it stands, and what a publication left out for want of room is copied
// once there is room for it.
void AgentShareController::followRoom() {
    if (followingRoom_ || !isShortOfRoom())
        return;
    followingRoom_ = true;
    spawnLogged(context_.executor, watchRoom());
}

bool AgentShareController::isShortOfRoom() const {
    if (!sync_ || !hasSomethingToPublish())
        return false;
    return roomWanted_ > 0 || written_.mergeOwed ||
           (settings().enabled && settings().shareAudio && (audioRefused_ || roomShown_ > 0));
}

ScopeExit AgentShareController::followRoomWhileShown() {
    ++roomShown_;
    followRoom();
    // A page may outlive the window's state.
    return ScopeExit([self = QPointer(this)] {
        if (self)
            --self->roomShown_;
    });
}

Task<> AgentShareController::watchRoom() {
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
        // What a withdrawal left in the file goes as soon as there is room to merge, not with some later edit.
        if (written_.mergeOwed && publications_ == 0 && room->available > mergeTriedWith_) {
            mergeTriedWith_ = room->available;
            const auto merged = co_await attempt(publisher_.run(
                [directory = sync_->directory()] { return AgentShareWriter::mergeWhereRoom(directory); }));
            written_.mergeOwed = !merged.value_or(false);
        }
        if (roomWanted_ > 0 && room->available >= roomWanted_ && publications_ == 0) {
            // Only once: the publication says again what still has no room.
            roomWanted_ = 0;
            co_await rebuildNow();
        }
    }
}

// How much room to free for all of it, with `available` free now, and why some room stays free beside the store.
void AgentShareController::showAudioWithoutRoom(std::int64_t available) {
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
void AgentShareController::showPublicationWithoutRoom(std::int64_t available) {
    if (!roomFailure_)
        return;
    if (roomFailure_->beyondDisk > 0)
        return set(syncError_,
                   fmt::format("共享库更新失败：这次更新需要共享目录所在的磁盘有 {} 可用空间，而该磁盘即使只留下"
                               "共享库，也只能腾出 {}。已保存的录音不受影响。",
                               sharedRoom::megabytes(roomFailure_->wanted),
                               sharedRoom::megabytes(roomFailure_->beyondDisk)));
    set(syncError_,
        fmt::format("共享库更新失败：共享目录所在的磁盘空间不足，请再释放 {} 空间。{}已保存的录音不受影响。",
                    sharedRoom::megabytes(roomFailure_->wanted - available),
                    roomKeptForStore(roomFailure_->storeBytes)));
}

void AgentShareController::showWithholding(AgentShareWriter::Withholding withheld) {
    using enum AgentShareWriter::Withholding;
    const bool readable = withheld == stillReadable;
    context_.activity.setFlag(&ActivityFacts::withdrawnShareReadable, readable);
    if (readable && !syncError_)
        set(syncError_, publicationFailure);
    // Without a publisher and with nothing taken away, the page's reason says all there is.
    const auto* text = readable ? withdrawalUnpublished : sync_ || withheld == removed ? withdrawalWithheld : nullptr;
    if (text && message_ != text)
        tell(text);
}

Task<> AgentShareController::followStaleRevision() {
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

// What the store of an earlier run lets agents read, while there is no publisher to replace it.
Task<> AgentShareController::readLeftBehind() {
    auto readable =
        co_await attempt(publisher_.run([directory = *directory_] { return AgentShareSync::readableIn(directory); }));
    if (!sync_)
        set(leftBehind_, readable ? std::optional(std::move(*readable)) : std::nullopt);
}

// Whether the store that agents read is what a publication would write now: the last one succeeded, nothing has
// changed since it began, and nothing has taken it away.
bool AgentShareController::storeIsCurrent() const {
    std::error_code ignored;
    return publishedChanges_ == changes_.load() && !syncError_ && failedWithdrawals_ == 0 && !sync_->withheld() &&
           std::filesystem::exists(*directory_ / AgentShareFormat::databaseName, ignored);
}

// Sooner than the delay once the shared directory, which could not be written, can be written again.
Task<> AgentShareController::retryLater(Duration delay) {
    const bool failing = !co_await isWritable(*directory_);
    for (Duration waited{}; waited < delay; waited += probeInterval) {
        co_await sleepFor(std::min<Duration>(probeInterval, delay - waited));
        if (failing && waited + probeInterval < delay && co_await isWritable(*directory_))
            break;
    }
    delayed_ = {};
    co_await rebuildNow();
}

void AgentShareController::settleWithdrawal() {
    failedWithdrawals_ = 0;
    context_.activity.setFlag(&ActivityFacts::withdrawnShareReadable, false);
    // An edit since the failure has reset the message, but not the notice that says it.
    const auto saysFailure = [](const std::optional<std::string>& text) {
        return text == withdrawalUnpublished || text == withdrawalWithheld;
    };
    if (saysFailure(context_.notice.text()))
        context_.notice.clear();
    if (saysFailure(message_))
        set(message_, std::nullopt);
}

Task<std::optional<std::string>> AgentShareController::followRecordingAction(RecordingActions::Action action) {
    // A restore is published with the next change of the library, and says nothing of it.
    if (action == RecordingActions::Action::restore)
        co_return std::nullopt;
    // Without a publisher, the action's commit has taken away what it withdrew, perhaps the store of an earlier run.
    if (!available() && directory_)
        co_await readLeftBehind();
    if (!hasSomethingToPublish())
        co_return std::nullopt;
    co_await shielded(rebuildNow());
    co_await reload();
    if (!syncError_)
        co_return std::nullopt;
    co_return message_ == withdrawalWithheld ? withdrawalWithheld : withdrawalUnpublished;
}

void AgentShareController::mutate(std::string failure, Edit edit, std::function<void()> done) {
    if (!loaded_)
        return tell("Agent 接入设置尚未读取，请稍后再试");
    ++edits_;
    message_.reset();
    notify();
    context_.activity.setFlag(&ActivityFacts::agentShareBusy, true);
    // Shielded, so that quitting does not leave published what has just been withdrawn.
    spawnLogged(context_.executor, shielded(carryOut(std::move(failure), std::move(edit), std::move(done))));
}

Task<> AgentShareController::carryOut(std::string failure, Edit edit, std::function<void()> done) {
    const auto edited =
        co_await attempt(context_.session.run([&](const LocalLibrary& library) { edit(AgentShareLibrary(library)); }));
    if (!edited)
        tell(failure == badProjectName || failure == badPath ? failure
                                                             : withLibraryCause(failure, exceptionOf(edited.error())));
    else if (done)
        done();
    // The edit's failure, which says what the user asked for and did not get, is not replaced by the same cause's.
    co_await reread(edited.has_value());
    set(updatingSettings_, false);
    co_await rebuildNow();
    --edits_;
    notify();
    context_.activity.setFlag(&ActivityFacts::agentShareBusy, busy());
}

void AgentShareController::update(const std::function<void(AgentShareSettings&)>& change) {
    // A control that has already drawn the change takes it back.
    if (busy() || !loaded_)
        return notify();
    auto next = settings();
    change(next);
    updatingSettings_ = true;
    beforeUpdate_(next);
    mutate("设置未保存", [next](const auto& sharing) { sharing.updateSettings(next); });
}

void AgentShareController::createProject(std::string name, std::function<void()> created) {
    mutate(badProjectName, [name](const auto& sharing) { sharing.createProject(name); }, std::move(created));
}

void AgentShareController::renameProject(Uuid id, std::string name) {
    mutate(badProjectName, [=](const auto& sharing) { sharing.renameProject(id, name); });
}

void AgentShareController::deleteProject(Uuid id) {
    mutate("项目未删除", [=](const auto& sharing) { sharing.deleteProject(id); });
}

void AgentShareController::setProjectShared(Uuid id, std::optional<bool> shared) {
    mutate("项目授权未更新", [=](const auto& sharing) { sharing.setProjectShared(id, shared); });
}

void AgentShareController::addPath(Uuid id, std::string path) {
    mutate(badPath, [=](const auto& sharing) { sharing.addProjectPath(id, AgentSharePaths::canonical(path)); });
}

void AgentShareController::removePath(Uuid id, std::string path) {
    mutate("路径未移除", [=](const auto& sharing) { sharing.removeProjectPath(id, path); });
}

void AgentShareController::setKind(Uuid id, RecordingKind kind) {
    mutate("类型未更新", [=](const auto& sharing) { sharing.setRecordingKind(id, kind); });
}

void AgentShareController::setIntent(Uuid id, std::optional<NoteIntent> intent) {
    mutate("标注未更新", [=](const auto& sharing) { sharing.setNoteIntent(id, intent); });
}

void AgentShareController::setProject(Uuid id, std::optional<Uuid> projectID) {
    mutate("项目未更新", [=](const auto& sharing) { sharing.setRecordingProject(id, projectID); });
}

void AgentShareController::setChoice(Uuid id, AgentShareChoice choice) {
    mutate("共享状态未更新", [=](const auto& sharing) { sharing.setChoice(id, choice); });
}

AgentShareController::Reach AgentShareController::reach(const Uuid& id) const {
    if (readableWhileWaiting_)
        return readableWhileWaiting_->contains(id) ? Reach::readable : Reach::unreadable;
    if (syncError_)
        return Reach::unknown;
    if (sync_)
        return decision(id).shared ? Reach::readable : Reach::unreadable;
    if (!directory_)
        return Reach::unreadable;
    if (!leftBehind_)
        return Reach::unknown;
    return leftBehind_->contains(id) ? Reach::readable : Reach::unreadable;
}

RecordingAgentContext AgentShareController::context(const Uuid& id) const {
    const auto found = stored_.contexts.find(id);
    return found == stored_.contexts.end() ? RecordingAgentContext() : found->second;
}

const LibraryProject* AgentShareController::project(const std::optional<Uuid>& id) const {
    const auto found = std::ranges::find_if(projects(), [&](const auto& project) { return project.id == id; });
    return found == projects().end() ? nullptr : &*found;
}

AgentSharePolicy::Decision AgentShareController::decide(const RecordingAgentContext& context,
                                                        const AgentShareSettings& settings) const {
    const auto* owner = project(context.projectID);
    return AgentSharePolicy::decision({context.kind, false, context.choice, owner ? owner->shared : std::nullopt},
                                      settings);
}

AgentShareController::Counts AgentShareController::counts(AgentShareScope scope) const {
    auto scoped = settings();
    scoped.scope = scope;
    Counts counts;
    for (const auto& entry : stored_.contexts)
        ++(decide(entry.second, scoped).shared ? counts.shared : counts.excluded);
    return counts;
}

} // namespace orvane
