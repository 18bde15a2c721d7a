#include "app/sharing/AgentShareController.h"

#include "agent_share/AgentSharePaths.h"
#include "app/Activity.h"
#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/library/FolderReader.h"
#include "app/library/RecordingActions.h"
#include "base/Log.h"
#include "base/ScopeExit.h"
#include "base/Text.h"
#include "local/sharing/AgentShareSync.h"

#include <fmt/format.h>

namespace orvane {

namespace {

constexpr std::size_t accessLogLimit = 50;
constexpr auto badProjectName = "项目名需为 1–80 个字符，且不能与已有项目重名";
constexpr auto badPath = "路径需为绝对路径，每个项目最多 32 个";
constexpr auto unansweredPath = "路径未绑定，此位置没有响应";
constexpr auto unreadable = "Agent 接入设置读取失败";
constexpr auto notLoaded = "Agent 接入设置尚未读取，请稍后再试";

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

} // namespace

AgentShareController::AgentShareController(const AppContext& context, RecordingActions& actions)
    : context_(context), publication_(context, *this) {
    context.session.addStep(InstallStep::agentShare, [this] { return install(); });
    context.session.addStep(InstallStep::agentShareRebuild, [this] { return publication_.publish(); });
    actions.addFollowUp([this](RecordingActions::Action action) { return followRecordingAction(action); });
    connect(&context.browser, &LibraryBrowser::refreshed, this, [this] {
        if (loaded_)
            spawnLogged(context_.executor, reload());
    });
    // The views of sharing show what the publication says as well.
    publication_.onChange(this, [this] { notify(); });
}

Task<> AgentShareController::install() {
    if (const auto undone = co_await publication_.install())
        context_.notice.showLasting(undoneTakeBackLabel(*undone));
    notify();
    co_await reload();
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
    if (leftoverLiveAudio_ && sync())
        set(leftoverLiveAudio_, clearLiveAudio(sync()->directory()));
}

void AgentShareController::requestReload() {
    spawnLogged(context_.executor, reload());
}

void AgentShareController::clearAccessLog() {
    spawnLogged(context_.executor, emptyAccessLog());
}

Task<> AgentShareController::followPublication() {
    co_await refreshAccessLog();
}

Task<> AgentShareController::refreshAccessLog() {
    if (!sync())
        co_return;
    const bool sharesAudio = settings().enabled && settings().shareAudio;
    auto entries = co_await attempt(runOnOwnThread([directory = sync()->directory(), sharesAudio] {
        auto entries = AgentShareAccessLog::entries(directory);
        std::optional<std::string> refused;
        if (sharesAudio)
            if (auto room = outcomeOf([&] { return SharePublication::audioRefusedIn(directory); }))
                refused = std::move(*room);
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
    publication_.showAudioRefused(std::move(entries->second));
    // The newest first.
    auto& lines = entries->first;
    std::ranges::reverse(lines);
    lines.resize(std::min(lines.size(), accessLogLimit));
    set(accessLog_, std::move(lines));
}

Task<> AgentShareController::emptyAccessLog() {
    if (!sync())
        co_return;
    const auto cleared =
        co_await attempt(runOnOwnThread([directory = sync()->directory()] { AgentShareAccessLog::clear(directory); }));
    if (!cleared)
        co_return tell(withShareDirectoryCause("访问记录未清空", exceptionOf(cleared.error())));
    set(accessLog_, std::vector<AgentShareAccessEntry>{});
}

void AgentShareController::tell(const std::string& failure) {
    set(message_, failure);
    context_.notice.show(failure);
}

void AgentShareController::clearMessage() {
    set(message_, std::nullopt);
}

Task<std::optional<std::string>> AgentShareController::followRecordingAction(RecordingActions::Action action) {
    // A restore is published with the next change of the library, and says nothing of it.
    if (action == RecordingActions::Action::restore)
        co_return std::nullopt;
    if (!co_await publication_.followCommit())
        co_return std::nullopt;
    co_await reload();
    if (!syncError())
        co_return std::nullopt;
    co_return publication_.failureWarning();
}

void AgentShareController::mutate(std::string failure, Edit edit, std::function<void()> done) {
    if (!loaded_)
        return tell(notLoaded);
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
    // What the edit withdrew was out of agents' reach before its commit returned (see AgentShareSync), so the controls
    // that it held need not wait for the publication, which a large library or another writer of the store makes long.
    ++publishingEdits_;
    --edits_;
    notify();
    context_.activity.setFlag(&ActivityFacts::agentShareBusy, busy());
    co_await publication_.publish();
    --publishingEdits_;
    notify();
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

// The real path is looked for on a thread of its own: the folder may be on a mount that is slow to answer, and the
// library's session thread, which other work waits on, would wait with it. A look that takes a while says so, and one
// that does not answer within a few seconds binds nothing, also when it answers later.
void AgentShareController::addPath(Uuid id, std::string path) {
    if (!loaded_)
        return tell(notLoaded);
    spawnLogged(context_.executor, addCanonicalPath(id, std::move(path)));
}

Task<> AgentShareController::addCanonicalPath(Uuid id, std::string path) {
    const Future<std::string> canonical;
    detail::startLeftThread(
        [path, canonical] { canonical.settle(outcomeOf([&] { return AgentSharePaths::canonical(path); })); });
    if (!co_await canonical.settlesWithin(lookShownAfter)) {
        set(lookingAtPaths_, lookingAtPaths_ + 1);
        const ScopeExit looked([this] { set(lookingAtPaths_, lookingAtPaths_ - 1); });
        if (!co_await canonical.settlesWithin(placeUnansweredAfter - lookShownAfter)) {
            logError("sharing", "The folder chosen for a project does not answer");
            co_return tell(unansweredPath);
        }
    }
    auto real = co_await canonical;
    mutate(badPath, [id, real = std::move(real)](const auto& sharing) { sharing.addProjectPath(id, real); });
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
    if (const auto& waiting = publication_.readableWhileWaiting())
        return waiting->contains(id) ? Reach::readable : Reach::unreadable;
    if (syncError())
        return Reach::unknown;
    if (sync())
        return decision(id).shared ? Reach::readable : Reach::unreadable;
    if (!publication_.directory())
        return Reach::unreadable;
    const auto& leftBehind = publication_.leftBehind();
    if (!leftBehind)
        return Reach::unknown;
    return leftBehind->contains(id) ? Reach::readable : Reach::unreadable;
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
