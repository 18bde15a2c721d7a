/*
 * Builds the settings page for sharing recordings with agents as a column of sections over one
 * AgentShareController. Controls do not keep settings of their own: an edit goes to the controller
 * through update(), and observers write the controller's state back into the widgets. The access
 * log is rebuilt only when its content differs. Text in that log comes from outside programs, so
 * it passes through the helpers that make control characters visible before it reaches a label.
 */
#include "agent_share/SharedDirectory.h"
#include "agent_share/audio/AudioFailure.h"
#include "base/Text.h"
#include "core/sharing/AgentTexts.h"
#include "ui/kit/Kit.h"
#include "ui/sharing/ProjectSection.h"
#include "ui/sharing/SharingViews.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRadioButton>
#include <QScrollBar>

namespace orvane {
namespace {

using Controller = AgentShareController;

// Limits the rows, not the log: with 25 entries the first 20 are shown and clearing still goes to
// the whole log through the controller.
constexpr std::size_t accessRows = 20;
// Characters of an agent's name that a row shows, so that the tool and the count stay on it whatever the name.
constexpr std::size_t clientNameLength = 32;

QWidget* introduction(const Controller& sharing) {
    auto* problem = (new Label({}, type::body, tone::secondaryInk))->symbol("exclamationmark.triangle");
    auto* section = new FormSection;
    section->add(box(column(
        8, {caption("开启后，已授权录音的已保存转写、已发布纪要和标题等信息会写入本机共享库，供 Codex、Claude Code、"
                    "OpenCode 等 Agent 只读检索，Orvane 不需要运行。Agent 可能把读到的内容发给它使用的模型服务；"
                    "已交给 Agent 的内容无法由 Orvane 撤回。会议内容包含其他参会者的发言。声纹和人物档案从不共享。"),
            problem})));
    // reason is a copy, so adding the sentence about readable recordings leaves the controller's
    // own text alone.
    observe(section, {&sharing}, [problem, &sharing] {
        auto reason = sharing.unavailableReason();
        // Unavailable as it is, the store that is there still lets agents read.
        if (reason && sharing.readableLeftBehind() > 0)
            *reason += fmt::format("Agent 仍可读取上次共享的 {} 条录音。", sharing.readableLeftBehind());
        problem->showText(reason);
    });
    return section;
}

Label* failureLine(const Controller& sharing) {
    auto* line = new Label({}, type::callout, tone::danger);
    observe(line, {&sharing}, [line, &sharing] { line->showText(sharing.message()); });
    return line;
}

// The member pointer names the setting, so one function serves every switch. flag is captured by
// value because both callbacks run long after this call.
void addSwitch(FormSection& section, Controller& sharing, const UiText& title, bool AgentShareSettings::* flag,
               const UiText& detail = {}) {
    auto* control = new Switch(title, [&sharing, flag](bool on) {
        sharing.update([&](AgentShareSettings& settings) { settings.*flag = on; });
    });
    section.addRow(title, {control}, detail);
    // While a settings change is under way the switch keeps the position the user gave it. Without
    // this check a notice in between could flip it back to the old value for a moment.
    observe(control, {&sharing}, [control, flag, &sharing] {
        if (!sharing.updatingSettings())
            control->setChecked(sharing.settings().*flag);
    });
}

// The first matching state wins, so the order is a ranking: an unavailable store hides a sync
// error, and an error hides progress. With sharing on and a last sync at 14:05:09 the result is
// "已更新 · 14:05:09"; with sharing off it is "正在关闭…" until nothing is pending.
std::string statusText(const Controller& sharing) {
    if (sharing.unavailableReason())
        return "不可用";
    if (sharing.syncError())
        return *sharing.syncError();
    if (sharing.storeLost())
        return *sharing.storeLost();
    // Needs both conditions: rights that are catching up are reported only while a publication is
    // still pending.
    if (sharing.rightsCatchingUp() && sharing.publicationPending())
        return *sharing.rightsCatchingUp();
    if (sharing.updating())
        return "正在更新…";
    if (sharing.settings().enabled)
        return sharing.lastSync() ? "已更新 · " + formatDate(*sharing.lastSync(), "HH:mm:ss") : "等待更新";
    return sharing.publicationPending() ? "正在关闭…" : "已关闭";
}

// Clicking the option that already applies causes no update, since a radio button emits clicked
// even when it was checked before.
void setScope(Controller& sharing, AgentShareScope scope) {
    if (scope != sharing.settings().scope)
        sharing.update([scope](AgentShareSettings& settings) { settings.scope = scope; });
}

// The scope changes only in the action of the confirming button, so cancelling needs no undo. The
// count is the one at the moment of asking.
void confirmSharingAll(QWidget* parent, Controller& sharing) {
    using Role = AlertButton::Role;
    showAlert(parent, "共享全部录音？",
              fmt::format("所有已接入的 Agent 将能检索 {} 条已有录音及今后新录制、导入的录音，包括未归入项目的录音。"
                          "内容类型和单独设置的例外仍然有效。共享标题、已保存转写和已发布纪要等信息；"
                          "开启「允许共享音频」时也共享音频。已读取的内容无法撤回。",
                          sharing.counts(AgentShareScope::all).shared),
              {{"取消", Role::cancel},
               {"开启全局共享", Role::normal, [&sharing] { setScope(sharing, AgentShareScope::all); }}});
}

void addScopeRow(FormSection& section, Controller& sharing) {
    auto* all = new QRadioButton("全部录音（含今后新增的录音）");
    auto* selected = new QRadioButton("仅指定项目和录音");
    Label* tally = caption();
    QWidget* scopeRow = section.addRow("共享范围", {box(column(4, {all, selected, tally}))});
    // Used both as the observer and to undo a click. It captures the widget pointers by value
    // because it outlives this function. setChecked() does not emit clicked, so restoring the mark
    // starts no update and no question.
    const auto refresh = [=, &sharing] {
        const auto& settings = sharing.settings();
        const bool usable = settings.enabled && sharing.available();
        const auto counts = sharing.counts(settings.scope);
        (settings.scope == AgentShareScope::all ? all : selected)->setChecked(true);
        tally->setText(fmt::format("已共享 {} 条录音 · 已排除 {} 条", counts.shared, counts.excluded));
        // The counts stay hidden while sharing is off, unavailable or failing to sync, when they
        // could mislead.
        setShown(tally, usable && !sharing.syncError());
        scopeRow->setEnabled(usable);
    };
    observe(scopeRow, {&sharing}, refresh);
    // Narrowing the scope takes effect at once; only widening it to all recordings asks first.
    QObject::connect(selected, &QRadioButton::clicked, [&sharing] { setScope(sharing, AgentShareScope::selected); });
    // Qt has already moved the mark when clicked arrives. refresh() puts it back on the stored
    // scope, so with "selected" stored the mark returns there and moves to "all" only after the
    // user has confirmed and the setting has changed.
    QObject::connect(all, &QRadioButton::clicked, [refresh, &section, &sharing] {
        refresh();
        if (sharing.settings().scope != AgentShareScope::all)
            confirmSharingAll(&section, sharing);
    });
}

QWidget* accessSection(Controller& sharing) {
    auto* section = new FormSection("Agent 接入");
    addSwitch(*section, sharing, "允许 Agent 检索", &AgentShareSettings::enabled);
    addScopeRow(*section, sharing);
    Label* status = section->addValue("共享库");
    observe(section, {&sharing}, [=, &sharing] {
        status->setText(statusText(sharing));
        status->setTone(sharing.syncError() ? tone::danger : tone::secondaryInk);
        // Disabled while the controller is busy, so that no second edit starts on top of one in
        // progress.
        setEnabledKeepingFocus(section, !sharing.busy());
    });
    return section;
}

QWidget* contentSection(Controller& sharing) {
    auto* section = new FormSection("共享内容");
    addSwitch(*section, sharing, "共享语音笔记", &AgentShareSettings::shareNotes);
    addSwitch(*section, sharing, "共享会议转写与纪要", &AgentShareSettings::shareMeetings);
    addSwitch(*section, sharing, "允许共享音频", &AgentShareSettings::shareAudio,
              "开启后，已接入的 Agent 可读取授权录音的完整音频文件和片段。实时共享开启时，即使没有实时转写，"
              "也可读取本场最新音频片段。关闭会清理共享副本，无法撤回 Agent 已读取的内容。");
    // These two notes are added here so that they stand directly below the audio switch they
    // concern. Rows appear in the order of the calls.
    Label* withoutRoom = section->addNote(tone::danger);
    Label* refused = section->addNote(tone::danger);
    addSwitch(*section, sharing, "共享已确认的说话人名称", &AgentShareSettings::shareNames,
              "关闭时说话人只显示为「说话人 1、2」；开启后，人工命名或已确认的名称会替换编号，候选名称始终不共享。");
    addSwitch(*section, sharing, "访问记录包含查询词", &AgentShareSettings::logQueries);
    observe(section, {&sharing}, [section, withoutRoom, refused, &sharing] {
        withoutRoom->showText(sharing.audioWithoutRoom());
        refused->showText(sharing.audioRefused());
        // The content choices can be edited only while agent access is on, unlike the access
        // section, which must stay usable to turn it on.
        setEnabledKeepingFocus(section, sharing.settings().enabled && !sharing.busy());
    });
    return section;
}

QWidget* liveSection(Controller& sharing) {
    // The index is cast straight to LiveAccess, and the observer below casts back. The three texts
    // must therefore stay in the order of the enum's values.
    auto* picker = new Picker("实时共享", {"不共享", "每场手动开启", "每场自动共享"}, [&sharing](int index) {
        sharing.update([index](AgentShareSettings& settings) { settings.liveAccess = LiveAccess(index); });
    });
    auto* section = new FormSection("实时共享");
    FormRow* choice = section->addRow({}, {picker},
                                      "实时共享面向所有已接入的 Agent，不限项目。可读取本场最近 80 句已确认文字，"
                                      "包含开启前的发言。暂停或结束录音后停止读取，保存后按共享范围处理。");
    // Also when nothing is shared live now: agents may read what was left until it is removed.
    Label* leftover = section->addNote(tone::danger);
    observe(section, {&sharing}, [=, &sharing] {
        leftover->showText(sharing.leftoverLiveAudio());
        const auto& settings = sharing.settings();
        choice->setTitle(settings.shareAudio ? "录音中的转写和音频片段" : "录音中的实时转写");
        // A setting that was never chosen shows as manual, without being written. As with the
        // switches, the picker is left alone while an update runs.
        if (!sharing.updatingSettings())
            picker->setCurrentIndex(int(settings.liveAccess.value_or(LiveAccess::manual)));
        // Live sharing depends on meetings being shared, so the picker is disabled when either
        // that or agent access is off. Only the picker is disabled, so the leftover note keeps its
        // normal look.
        setEnabledKeepingFocus(picker, settings.enabled && settings.shareMeetings && !sharing.busy());
    });
    return section;
}

// Lines of a configuration file as they are written: a long line scrolls sideways rather than wrapping.
QWidget* codeLines(const UiText& text) {
    auto* code = (new Label(text, {11, QFont::Normal, true}))->selectable();
    // Keeps the label as wide as its longest line. Without this minimum the scroll area could
    // squeeze it, and there would be nothing to scroll.
    code->setMinimumWidth(code->sizeHint().width());
    auto* area = scrolled(column(0, {code}));
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScrollBar* bar = area->horizontalScrollBar();
    // There is no vertical bar, so the height must hold all lines plus the horizontal bar when
    // there is one. With text 60 high and a bar 12 high the area is 72 while the text is too wide,
    // and 60 once it fits.
    const auto fit = [=] {
        area->setFixedHeight(code->sizeHint().height() + (bar->maximum() > 0 ? bar->sizeHint().height() : 0));
    };
    // The range changes whenever the width does, which is when the bar comes or goes. The direct
    // call below sets the height before the first such change.
    QObject::connect(bar, &QScrollBar::rangeChanged, area, fit);
    fit();
    return area;
}

// Everything the copy action needs is captured by value, so the clipboard receives exactly the
// text that the panel shows.
QWidget* snippet(AgentClient client, const std::string& program) {
    const std::string name(rawValue(client));
    const UiText text = agentConfiguration(client, program);
    Label* copied = caption();
    const auto copyText = [=] {
        QGuiApplication::clipboard()->setText(text);
        // All snippets give this label the same object name, so a copy clears the confirmation of
        // every other snippet in the window and only the latest stays. The window is looked up at
        // the click, when the snippet has its place in it.
        for (auto* earlier : copied->window()->findChildren<QLabel*>(copied->objectName()))
            earlier->clear();
        copied->setText("已复制 " + name + " 配置");
    };
    copied->setObjectName("copiedConfiguration");
    auto* copy = (new IconButton("doc.on.doc", "复制 " + name + " 配置", copyText, 28, 14))->tip("复制配置");
    return box(column(6, {row(8, {new Label(name, {13, QFont::Medium}), stretch, copied, copy}),
                          new Panel(column(0, {codeLines(text)}, padding(8)), tone::fieldFace, 8)}));
}

QWidget* connectionSection() {
    const std::string program = agentProgram().string();
    auto* section = new FormSection("连接 Agent", "Orvane 不会修改 Agent 的配置文件。可在命令后追加 --project <项目名> "
                                                  "固定检索范围。终端中可直接运行 orvane-mcp search <关键词>。");
    // The snippets below are shown in either case, with the path that agentProgram() gives.
    if (hasRunnableMcpProgram())
        section->addValue("命令行程序", program)->lines(2)->selectable();
    else
        section->add(
            new Label("当前构建未附带 orvane-mcp，以下配置使用默认安装位置。", type::body, tone::secondaryInk));
    for (const auto client : allCases<AgentClient>())
        section->add(snippet(client, program));
    return section;
}

// A tool without a title here comes back unchanged, as the log holds it, so the caller must still
// make its control characters visible.
std::string toolTitle(const std::string& tool) {
    static const std::map<std::string, std::string> titles{
        {"list_projects", "列出项目"},           {"search", "检索"},
        {"get_recording", "读取录音"},           {"get_transcript", "读取转写"},
        {"get_live_transcript", "读取实时转写"}, {"get_audio_info", "读取音频信息"},
        {"get_audio_clip", "读取音频片段"},      {"get_live_audio", "读取本场音频"}};
    return titles.contains(tool) ? titles.at(tool) : tool;
}

// The user's words for why an audio read was refused; agents are told theirs in AudioFailure's.
std::string_view refusalReason(AudioFailure failure) {
    switch (failure) {
    case AudioFailure::audit:
        return "访问记录无法写入";
    case AudioFailure::disabled:
        return "未开启「允许共享音频」";
    case AudioFailure::denied:
        return "录音不存在或未授权";
    case AudioFailure::unavailable:
        return "音频未就绪、已变更或不可读";
    case AudioFailure::invalid:
        return "请求的参数无效";
    case AudioFailure::range:
        return "请求的时间范围无效";
    case AudioFailure::stale:
        return "续读位置已超出本场可读范围";
    case AudioFailure::sessionRequired:
        return "续读时未指明录音场次";
    case AudioFailure::sessionMismatch:
        return "录音场次已变化";
    case AudioFailure::inactive:
        return "没有可读取的实时音频";
    }
    std::unreachable();
}

// Of the code that the log holds. One that this build does not know came from an agent's program, or a newer
// orvane-mcp, and is shown as it came.
std::string refusalReason(std::string_view outcome) {
    // Compares with the codes that audioFailureCode() gives, so the log and this page share one
    // list of codes.
    for (const auto failure : allCases<AudioFailure>())
        if (audioFailureCode(failure) == outcome)
            return std::string(refusalReason(failure));
    return text::withVisibleControls(outcome);
}

// An agent's name as it came, cut short. One that is empty says so, and one that would draw nothing shows its escapes.
std::string clientName(std::string_view client) {
    if (client.empty())
        return "（空名称）";
    const std::string source = text::drawsNothing(client) ? text::escaped(client) : std::string(client);
    std::string shown;
    std::size_t length = 0;
    for (const auto character : text::characters(source)) {
        const auto piece = text::withVisibleControls(character);
        // Counts what is drawn, not what came: a control character that turns into several visible
        // ones uses up several places. The check comes before the piece is added, so an escape is
        // never cut in half. A name of 32 plain letters is shown whole, one of 33 as its first 32
        // and "…".
        length += text::characterCount(piece);
        if (length > clientNameLength)
            return shown + "…";
        shown += piece;
    }
    return shown;
}

// Everything but the time comes from an agent's program, which could try to forge another row, turn a text around
// or hide its name.
QWidget* accessRow(const AgentShareAccessEntry& entry) {
    // The client's name goes through clientName() instead, which also limits its length. The tool
    // and the query have only their control characters replaced, and the line limits on their
    // labels bound the space they take.
    const auto outside = [](std::string_view text) { return text::withVisibleControls(text); };
    auto* lines = column(2, {(new Label(fmt::format("{} · {} · {} 条录音", clientName(entry.client),
                                                    outside(toolTitle(entry.tool)), entry.recordingIDs.size())))
                                 ->lines(2)});
    // An entry without an outcome gets no result line. Any outcome other than the exact word
    // "allowed" is shown as a refusal.
    if (entry.outcome)
        append(lines,
               new Label(*entry.outcome == "allowed" ? "已允许" : "未返回音频 · " + refusalReason(*entry.outcome)));
    // The range needs both ends: 1500 and 4000 give "1500–4000 毫秒", while an entry with only one
    // of them shows no range.
    if (entry.outcome && entry.startMS && entry.endMS)
        append(lines, new Label(fmt::format("{}–{} 毫秒", *entry.startMS, *entry.endMS)));
    // An entry without a recorded query gets no quotation marks, whereas a recorded empty one
    // shows an empty pair.
    const std::string query = entry.query ? " · 「" + outside(*entry.query) + "」" : "";
    append(lines, caption(formatDate(entry.time, "M月d日 HH:mm:ss") + query)->lines(3));
    return box(lines);
}

QWidget* accessLogSection(Controller& sharing) {
    auto* section = new FormSection(
        "最近访问", "记录时间、客户端、工具和录音 ID；音频请求还记录时间范围与访问结果，不记录音频、转写或纪要正文。");
    using Shown = std::pair<std::vector<AgentShareAccessEntry>, std::optional<std::string>>;
    // Holds what the rows were built from, shared with the observer so that it lasts between
    // calls. It starts empty, which differs from every real state, so the first call builds the
    // section even for an empty log.
    const auto shown = std::make_shared<std::optional<Shown>>();
    observe(section, {&sharing}, [section, shown, &sharing] {
        const auto& log = sharing.accessLog();
        const auto& failure = sharing.accessLogFailure();
        // Stores the new state and compares it with the previous one in a single step. The
        // controller also reports changes that have nothing to do with the log, and rebuilding for
        // those would take away the focus and any selection.
        if (std::exchange(*shown, Shown(log, failure)) == Shown(log, failure))
            return;
        // The focus may be on the clear button, which the next line removes.
        releaseFocus(section);
        section->clear();
        // Rows that are known stay visible beside a read failure. The button for clearing appears
        // only when there are entries and no failure.
        for (std::size_t index = 0; index < std::min(log.size(), accessRows); ++index)
            section->add(accessRow(log[index]));
        // A log that cannot be read is no sign that agents read nothing.
        if (failure)
            section->add(new Label(*failure, type::body, tone::danger));
        else if (log.empty())
            section->add(new Label("暂无访问", type::body, tone::secondaryInk));
        else
            section->add(
                leading((new Button("清空访问记录", [&sharing] { sharing.clearAccessLog(); }))->symbol("trash")));
    });
    return section;
}

} // namespace

QWidget* agentShareSettings(AgentShareController& sharing) {
    sharing.requestReload();
    // A failure shows beside both places from which an edit can start.
    auto* page = box(column(formSpacing, {introduction(sharing), failureLine(sharing), accessSection(sharing),
                                          contentSection(sharing), liveSection(sharing), new ProjectSection(sharing),
                                          failureLine(sharing), connectionSection(), accessLogSection(sharing)}));
    // Whether agents' audio reads are refused for want of room changes with the disk, not with anything shown here.
    const auto following = std::make_shared<ScopeExit>(sharing.followRoomWhileShown());
    // The empty handler exists only for its capture. After this function returns, the connection
    // holds the last reference, so when the page is destroyed and Qt drops the connection, the
    // ScopeExit runs and the following ends.
    QObject::connect(page, &QObject::destroyed, [following] {});
    return page;
}

} // namespace orvane
