#include "ui/shell/MenuCommands.h"

#include <QMenuBar>
#include <QShortcut>
#include <QToolTip>

#include <algorithm>

namespace orvane {
namespace {

using enum Command;

// Each with the letter that opens it with Alt, as menu bars on Linux desktops have them.
constexpr std::pair<Command, const char*> menuStarts[] = {
    {importAudio, "文件(&F)"}, {undo, "编辑(&E)"},          {transcriptTab, "视图(&V)"}, {captureSource, "录音(&R)"},
    {transcribe, "转写(&T)"},  {generateTitle, "纪要(&M)"}, {people, "人物(&P)"},        {about, "帮助(&H)"}};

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
        // A disabled command's tip says why it is disabled.
        menu->setToolTipsVisible(true);
    }
    // Qt shows no divider at either end of a menu, and never two in a row.
    for (const Command first : groupStarts)
        actions_[first] = std::prev(menus_.upper_bound(first))->second->addSeparator();
    // F10 opens the first menu, as on Linux desktops.
    auto* openFirst = new QShortcut(QKeySequence(Qt::Key_F10), bar);
    QObject::connect(openFirst, &QShortcut::activated, bar, [bar] {
        const auto actions = bar->actions();
        if (const auto shown = std::ranges::find_if(actions, &QAction::isVisible); shown != actions.end())
            bar->setActiveAction(*shown);
    });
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

void MenuCommands::explainWhileDisabled(Command command, std::function<QWidget*()> near) {
    QAction* action = actions_.at(command);
    auto* keys = new QShortcut(action->shortcut(), bar_);
    keys->setAutoRepeat(false);
    const auto follow = [action, keys] { keys->setEnabled(!action->isEnabled()); };
    follow();
    QObject::connect(action, &QAction::changed, keys, follow);
    QObject::connect(keys, &QShortcut::activated, keys, [bar = bar_, action, near = std::move(near)] {
        QWidget* place = near ? near() : nullptr;
        place = place ? place : bar->window();
        // Qt puts a tip a pointer's height below where it is asked for: this one goes just under the widget.
        constexpr QPoint pointer(2, 16);
        QToolTip::showText(place->mapToGlobal(QPoint(0, place->height()) - pointer), action->toolTip(), place);
    });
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
