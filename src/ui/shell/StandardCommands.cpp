#include "ui/shell/StandardCommands.h"

#include "app/QuitGate.h"
#include "platform/files/Places.h"
#include "ui/kit/Kit.h"
#include "ui/shell/Workbench.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>

namespace orvane {
namespace {

struct EditCommand {
    Command command;
    const char* text;
    QKeyCombination keys;
    bool appliesToLists = false;
};

constexpr EditCommand editCommands[] = {{Command::undo, "撤销", Qt::CTRL | Qt::Key_Z},
                                        {Command::redo, "重做", Qt::CTRL | Qt::SHIFT | Qt::Key_Z},
                                        {Command::cut, "剪切", Qt::CTRL | Qt::Key_X},
                                        {Command::copy, "复制", Qt::CTRL | Qt::Key_C, true},
                                        {Command::paste, "粘贴", Qt::CTRL | Qt::Key_V},
                                        {Command::deleteSelection, "删除", Qt::Key_Delete, true},
                                        {Command::selectAll, "全选", Qt::CTRL | Qt::Key_A, true}};

bool takes(const QWidget& widget, const EditCommand& edit) {
    if (qobject_cast<const QAbstractItemView*>(&widget))
        return edit.appliesToLists;
    return widget.testAttribute(Qt::WA_InputMethodEnabled) ||
           (isOneOf(edit.command, Command::copy, Command::selectAll) &&
            widget.property("textInteractionFlags").isValid());
}

// The control that has the focus knows these keys already, so the menu only presses them for the user.
void addEditCommand(Workbench& workbench, const EditCommand& edit) {
    const auto target = std::make_shared<QPointer<QWidget>>();
    QAction* action = workbench.commands.add(edit.command, edit.text, [target, keys = edit.keys] {
        QKeyEvent press(QEvent::KeyPress, keys.key(), keys.keyboardModifiers());
        if (*target)
            QCoreApplication::sendEvent(*target, &press);
    });
    action->setShortcut(edit.keys);
    action->setShortcutContext(Qt::WidgetShortcut);
    action->setEnabled(false);
    QObject::connect(qApp, &QApplication::focusChanged, action, [=, window = workbench.window](QWidget*, QWidget* now) {
        if (!now || now->window() != window || qobject_cast<QMenuBar*>(now))
            return;
        *target = now;
        action->setEnabled(takes(*now, edit));
    });
}

void showAbout(QWidget* window) {
    auto* sheet = new Sheet(window, 300);
    sheet->setLayout(column(6,
                            {centered(new SymbolView(applicationSymbol, 64)), gap(4),
                             (new Label("Orvane", type::sheetTitle))->centered(),
                             caption(fmt::format("版本 {}", places::bundleVersion()))->centered(), gap(12),
                             centered(sheet->defaultButton("好", [sheet] { sheet->dismiss(); }))},
                            sheetPadding));
    sheet->present();
}

} // namespace

void installStandardCommands(Workbench& workbench) {
    QWidget* window = workbench.window;
    MenuCommands& commands = workbench.commands;
    // These two also serve the program's other windows.
    commands.add(Command::closeWindow, "关闭", [window] { (QApplication::activeWindow() ?: window)->close(); })
        ->setShortcutContext(Qt::ApplicationShortcut);
    commands.add(Command::quit, "退出", [&gate = workbench.context.quitGate] { gate.requestQuit(); })
        ->setShortcutContext(Qt::ApplicationShortcut);
    for (const EditCommand& edit : editCommands)
        addEditCommand(workbench, edit);
    commands.add(Command::about, "关于 Orvane", [window] { showAbout(window); });
}

} // namespace orvane
