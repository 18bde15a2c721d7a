/*
 * Shows how far agents can read a recording or the session in progress, and lets the user change
 * it. The text helpers work everything out from the controllers on each call and keep nothing, so
 * button, tip and menu note agree. Menu items call setters on the controllers, and the observers
 * then redraw the buttons from the new state. The callbacks installed here hold references to the
 * workbench and the controllers, which must therefore outlive the views.
 */
#include "ui/sharing/SharingViews.h"

#include "app/Activity.h"
#include "app/FailureCause.h"
#include "app/live/RealtimeController.h"
#include "app/providers/SettingsPage.h"
#include "app/sharing/AgentLinks.h"
#include "app/sharing/AgentShareController.h"
#include "app/sharing/LiveSharing.h"
#include "base/Text.h"
#include "ui/kit/Kit.h"
#include "ui/shell/RecordingDetail.h"

namespace orvane {
namespace {

constexpr auto sharedSymbol = "point.3.connected.trianglepath.dotted";
// Indexed by the value of AgentShareChoice, so the titles must stay in the order of its cases,
// with one for each. The two arrays below depend on RecordingKind and NoteIntent in the same way.
constexpr std::array choiceTitles{"跟随默认设置", "始终共享", "不共享"};
constexpr std::array kindTitles{"会议", "语音笔记"};
constexpr std::array intentTitles{"想法", "决定", "提醒"};

// Names the rule that settled the decision, and which way it went where that rule can go both
// ways: a project that excludes the recording gives "项目排除". For the last three reasons the shared
// flag plays no part. The switch has no default, so that a compiler can warn about a reason added
// later.
const char* decisionLabel(AgentSharePolicy::Decision decision) {
    using enum AgentSharePolicy::Decision::Reason;
    switch (decision.reason) {
    case recording:
        return decision.shared ? "单独共享" : "单独排除";
    case project:
        return decision.shared ? "项目共享" : "项目排除";
    case global:
        return decision.shared ? "全局共享" : "未授权";
    case deleted:
        return "已删除";
    case kindDisabled:
        return "类型已关闭";
    case disabled:
        break;
    }
    return "检索已关闭";
}

// Never less than agents can read: a store that this run cannot replace is read as it stands.
bool isReadable(const AgentShareController& sharing, Uuid id) {
    return sharing.reach(id) == AgentShareController::Reach::readable;
}

const char* statusText(const AgentShareController& sharing, Uuid id) {
    using enum AgentShareController::Reach;
    // Comes before the question of reach, so that a controller still loading reads as loading and
    // not as unreadable or unknown.
    if (!sharing.loaded())
        return "Agent 状态读取中";
    switch (sharing.reach(id)) {
    case readable:
        return "Agent 可检索";
    case unknown:
        return "Agent 状态未知";
    case unreadable:
        break;
    }
    return "Agent 不可检索";
}

// Joins kind, project, reach and cause. A meeting in project "A", readable through that project's
// setting, gives "会议 · A · Agent 可检索 · 项目共享". The project is left out if none is found, and the
// cause is left out until the controller has loaded, unless an update has failed. Such a failure
// takes the place of the decision.
std::string summaryText(const AgentShareController& sharing, Uuid id) {
    const auto context = sharing.context(id);
    std::vector<std::string> parts{kindTitles[std::size_t(context.kind)]};
    if (const auto* project = sharing.project(context.projectID))
        parts.push_back(project->name);
    parts.emplace_back(statusText(sharing, id));
    // A publication that waits for room leaves each recording's setting as it stands.
    // Each failure with its cause, as the notice and the settings page say it.
    if (sharing.syncError() && !sharing.waitingForRoom())
        parts.push_back(withCause("共享更新失败", sharing.failureCause()));
    else if (sharing.loaded())
        parts.push_back(sharing.available() ? decisionLabel(sharing.decision(id))
                                            : withCause("接入不可用", sharing.failureCause()));
    return text::join(parts, " · ");
}

// The current option gets an action that does nothing, so that choosing it again sets off no
// further change in the controller.
void addOption(QMenu& menu, const UiText& title, bool current, const Action& choose) {
    addItem(menu, {.text = title, .action = current ? Action([] {}) : choose, .checked = current});
}

void addSettingsItem(QMenu& menu, Workbench& workbench, const UiText& title) {
    addSection(menu);
    addItem(menu, {title, "gearshape", [&workbench] { workbench.openSettingsAt(SettingsPage::agent); }});
}

void fillRecordingMenu(QMenu& menu, AgentShareController& sharing, Uuid id) {
    const auto context = sharing.context(id);
    addNote(menu, summaryText(sharing, id));
    // The actions run after this function has returned, so they hold the id and the choice by
    // value and only the controller by reference.
    for (const auto choice : allCases<AgentShareChoice>())
        addOption(menu, choiceTitles[std::size_t(choice)], choice == context.choice,
                  [=, &sharing] { sharing.setChoice(id, choice); });
    addSection(menu, "类型");
    for (const auto kind : allCases<RecordingKind>())
        addOption(menu, kindTitles[std::size_t(kind)], kind == context.kind,
                  [=, &sharing] { sharing.setKind(id, kind); });
    // Only notes have an intent, so the submenu is missing for meetings. An empty intent checks
    // "无".
    if (context.kind == RecordingKind::note) {
        QMenu& intents = addSubmenu(menu, "标注");
        addOption(intents, "无", !context.intent, [=, &sharing] { sharing.setIntent(id, std::nullopt); });
        for (const auto intent : allCases<NoteIntent>())
            addOption(intents, intentTitles[std::size_t(intent)], intent == context.intent,
                      [=, &sharing] { sharing.setIntent(id, intent); });
    }
    QMenu& projects = addSubmenu(menu, "项目");
    addOption(projects, "未归入项目", !context.projectID, [=, &sharing] { sharing.setProject(id, std::nullopt); });
    // The action copies the project's id, since a reference into this list might no longer hold
    // when the item is chosen.
    for (const auto& project : sharing.projects())
        addOption(projects, project.name, project.id == context.projectID,
                  [id, project = project.id, &sharing] { sharing.setProject(id, project); });
}

void showAccess(Button& button, bool shared, const UiText& status) {
    button.symbol(shared ? sharedSymbol : "lock")->tone(shared ? tone::accent : tone::secondaryInk)->setText(status);
}

// The button belongs to one recording for its whole life, so the id can be copied into the
// callbacks: DetailPane makes a new RecordingDetail when another recording is selected.
void addRecordingMenu(RecordingDetail& detail, Workbench& workbench, AgentShareController& sharing) {
    auto* button = (new Button({}, Button::Role::plain))->textStyle(type::banner);
    button->menu([&, id = detail.id()](QMenu& menu) {
        fillRecordingMenu(menu, sharing, id);
        addSettingsItem(menu, workbench, "项目与 Agent 接入设置…");
    });
    detail.metadataRow->add(MetadataPart::sharing, button, detail.sources(), [&detail] { return detail.canProcess(); });
    observe(button, {&sharing}, [button, &sharing, id = detail.id()] {
        // The symbol has two states and the text more: an unknown reach or a controller still
        // loading is told apart only by the words.
        showAccess(*button, isReadable(sharing, id), statusText(sharing, id));
        button->tip(summaryText(sharing, id))->setAccessibleName(UiText(summaryText(sharing, id)));
        // The menu stays closed to the user until the controller has loaded and while it is busy.
        // Disabling a widget in Qt normally costs it the focus, which would otherwise be lost with
        // each change made from the keyboard.
        setEnabledKeepingFocus(button, sharing.loaded() && !sharing.busy());
    });
}

bool liveSharingAllowed(const AgentShareController& sharing) {
    return sharing.available() && sharing.settings().allowsLive(true);
}

// Adds nothing while live sharing is not allowed, which leaves the menu with its settings item
// alone.
void fillLiveMenu(QMenu& menu, const AgentShareController& sharing, LiveSharing& live) {
    if (!liveSharingAllowed(sharing))
        return;
    const auto* offer = sharing.settings().shareAudio ? "共享本场音频片段与实时转写" : "共享本场最近 80 句";
    // The new state is fixed when the item is made, so that it does what its title says even if
    // sharing changes while the menu is open. Without a current session the item is shown but
    // disabled.
    addItem(menu, {.text = live.sharingLive() ? "停止本场共享" : offer,
                   .action = [&live, allow = !live.sharingLive()] { live.chooseLive(allow); },
                   .enabled = live.currentSession().has_value()});
}

// Beside the menu, so that a failure is seen without opening it.
QWidget* makeLiveFailure(const AgentShareController& sharing, const LiveSharing& live) {
    auto* failure = (new Label({}, type::banner, tone::danger))->lines(1);
    // An error of the live sharing goes before one of the audio. The label has one line, so the
    // tip repeats the text in full, and with no error the label is hidden.
    observe(failure, {&live, &sharing}, [failure, &live] {
        const auto text = live.liveError() ? live.liveError() : live.audioError();
        failure->setText(text.value_or(""));
        setTip(failure, text.value_or(""));
        failure->setVisible(text.has_value());
    });
    return failure;
}

void addLiveMenu(Workbench& workbench, const AgentShareController& sharing, LiveSharing& live,
                 const RealtimeController& realtime) {
    auto* button = (new Button({}, Button::Role::plain))->textStyle(type::banner);
    button->menu([&](QMenu& menu) {
        fillLiveMenu(menu, sharing, live);
        addSettingsItem(menu, workbench, "Agent 接入设置…");
    });
    // Any active job shows the tool, even if sharing is not allowed. Without a job it shows only
    // when audio sharing is set and live sharing is allowed.
    const auto shown = [&sharing, &realtime] {
        return realtime.activeJob() || (sharing.settings().shareAudio && liveSharingAllowed(sharing));
    };
    workbench.liveTools->add(LiveTool::agentMenu, box(row(8, {makeLiveFailure(sharing, live), button})),
                             {&sharing, &realtime, &workbench.context.activity}, shown);
    observe(button, {&live, &sharing}, [button, &live, &sharing] {
        const auto* active = live.paused() ? "共享已暂停" : "Agent 共享中";
        showAccess(*button, live.sharingLive(), live.sharingLive() ? active : "Agent 未共享");
        // Must follow showAccess, which sets a symbol of its own. A paused session keeps this
        // symbol and the accent colour, and only its text changes to "共享已暂停".
        if (live.sharingLive())
            button->symbol("dot.radiowaves.left.and.right");
        button->tip(sharing.settings().shareAudio
                        ? "已接入的 Agent 可读取本场最新音频片段与最近 80 句已确认文字，可能包含开启前的发言。"
                        : "所有已接入的 Agent 可读取本场最近 80 句已确认文字，含开启前的发言；不共享音频或声纹。");
    });
}

} // namespace

void installSharingViews(Workbench& workbench, AgentShareController& sharing, LiveSharing& live, AgentLinks& links,
                         const RealtimeController& realtime) {
    workbench.settings.sections[SettingsSection::agentSharing] = [&sharing] { return agentShareSettings(sharing); };
    workbench.detailParts.push_back([&](RecordingDetail& detail) { addRecordingMenu(detail, workbench, sharing); });
    // Application::activate passes a launch's link on to this function, so it has to be set before
    // the first activation that brings one.
    workbench.openLink = [&links](const std::string& url) { links.open(url); };
    addLiveMenu(workbench, sharing, live, realtime);
}

} // namespace orvane
