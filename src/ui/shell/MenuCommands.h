#pragma once

#include "ui/kit/Menus.h"

#include <map>

class QMenuBar;

namespace orvane {

// Every command of the menu bar, in its order.
enum class Command {
    // 文件
    importAudio,
    importMemos,
    editAudio,
    settings,
    closeWindow,
    quit,
    // 编辑
    undo,
    redo,
    cut,
    copy,
    paste,
    deleteSelection,
    selectAll,
    searchLibrary,
    // 视图
    transcriptTab,
    summaryTab,
    // 录音
    captureSource,
    captureTranscription,
    startCapture,
    pauseCapture,
    continueAfterClose,
    finishCapture,
    // 转写
    transcribe,
    resumeTranscription,
    cancelTranscription,
    cancelLiveTranscription,
    // 纪要
    generateTitle,
    summarize,
    retrySummary,
    cancelSummary,
    exportMarkdown,
    exportText,
    exportAudio,
    cancelExport,
    // 人物
    people,
    analyzeSpeakers,
    cancelSpeakerWork,
    exportSpeakers,
    // 帮助
    about,
    checkForUpdates,
};

// The menu bar. It knows each command's menu, group and shortcut; a menu appears with its first command.
class MenuCommands {
public:
    explicit MenuCommands(QMenuBar* bar);

    // Enabled while `enabled` holds, which is asked after each change of `sources`. For a text or a check mark that
    // changes too: `observe(action, sources, ...)`.
    QAction* add(Command command, const UiText& text, Action action, const Sources& sources = {},
                 Condition enabled = {});
    // A submenu that `fill` builds each time it opens.
    QAction* addSubmenu(Command command, const UiText& text, MenuBuilder fill, const Sources& sources = {},
                        Condition enabled = {});

    // A disabled command takes no keys. While `command` is disabled, its shortcut shows the command's tip instead, at
    // the widget that `near` gives or else over the window, so that the keys say why nothing starts.
    void explainWhileDisabled(Command command, std::function<QWidget*()> near);

    // As Qt writes it, for help texts.
    static std::string shortcutText(Command command);

private:
    void place(Command command, QAction* action, const Sources& sources, Condition enabled);

    QMenuBar* bar_;
    std::map<Command, QMenu*> menus_; // By their first command.
    std::map<Command, QAction*> actions_;
};

} // namespace orvane
