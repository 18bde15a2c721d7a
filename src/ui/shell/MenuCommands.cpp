#include "ui/shell/MenuCommands.h"

#include <QMenuBar>

namespace orvane {
namespace {

using enum Command;

constexpr std::pair<Command, const char*> menuStarts[] = {
    {importAudio, "文件"}, {undo, "编辑"},          {transcriptTab, "视图"}, {captureSource, "录音"},
    {transcribe, "转写"},  {generateTitle, "纪要"}, {people, "人物"},        {about, "帮助"}};

// A divider comes before each.
constexpr Command groupStarts[] = {settings, closeWindow, cut, searchLibrary, exportMarkdown};

QKeySequence shortcutOf(Command command) {
    static const std::map<Command, const char*> shortcuts{{importAudio, "Ctrl+Shift+I"},
                                                          {editAudio, "Ctrl+Shift+E"},
                                                          {settings, "Ctrl+,"},
                                                          {closeWindow, "Ctrl+W"},
                                                          {quit, "Ctrl+Q"},
                                                          {searchLibrary, "Ctrl+F"},
                                                          {transcriptTab, "Ctrl+1"},
                                                          {summaryTab, "Ctrl+2"},
                                                          {startCapture, "Ctrl+N"}};
    const auto found = shortcuts.find(command);
    return found == shortcuts.end() ? QKeySequence() : QKeySequence(found->second);
}

} // namespace

MenuCommands::MenuCommands(QMenuBar* bar) : bar_(bar) {
    for (const auto& [first, title] : menuStarts) {
        QMenu* menu = menus_[first] = bar->addMenu(title);
        menu->menuAction()->setVisible(false);
    }
    // Qt shows no divider at either end of a menu, and never two in a row.
    for (const Command first : groupStarts)
        actions_[first] = std::prev(menus_.upper_bound(first))->second->addSeparator();
}

QAction* MenuCommands::add(Command command, const UiText& text, Action action, const Sources& sources,
                           Condition enabled) {
    auto* added = new QAction(withoutMnemonic(text), bar_);
    added->setShortcut(shortcutOf(command));
    added->setAutoRepeat(false);
    QObject::connect(added, &QAction::triggered, added, std::move(action));
    place(command, added, sources, std::move(enabled));
    return added;
}

QAction* MenuCommands::addSubmenu(Command command, const UiText& text, MenuBuilder fill, const Sources& sources,
                                  Condition enabled) {
    auto* submenu = new QMenu(withoutMnemonic(text), bar_);
    QObject::connect(submenu, &QMenu::aboutToShow, submenu, [submenu, fill = std::move(fill)] {
        submenu->clear();
        fill(*submenu);
    });
    place(command, submenu->menuAction(), sources, std::move(enabled));
    return submenu->menuAction();
}

std::string MenuCommands::shortcutText(Command command) {
    return shortcutOf(command).toString(QKeySequence::NativeText).toStdString();
}

void MenuCommands::place(Command command, QAction* action, const Sources& sources, Condition enabled) {
    QMenu* menu = std::prev(menus_.upper_bound(command))->second;
    const auto next = actions_.upper_bound(command);
    menu->insertAction(next == actions_.end() ? nullptr : next->second, action); // At the end if that is elsewhere.
    actions_.emplace(command, action);                                           // A divider keeps its entry.
    menu->menuAction()->setVisible(true);
    if (enabled)
        observe(action, sources, [action, enabled = std::move(enabled)] { action->setEnabled(enabled()); });
}

} // namespace orvane
