#include "ui/shell/StandardCommands.h"

#include "app/QuitGate.h"
#include "platform/files/Places.h"
#include "ui/kit/Kit.h"
#include "ui/shell/Workbench.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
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

// As choosing from a menu does, a key that comes while a menu is open closes it and gives the focus back to where the
// key acts, so that what the key opens hands the focus back there too.
void closeMenusFor(QWidget& target) {
    bool closed = false;
    while (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        menu->close();
        closed = true;
        if (QApplication::activePopupWidget() == menu)
            break;
    }
    if (closed)
        target.setFocus(Qt::PopupFocusReason);
}

// The control that has the focus knows these keys already, so the menu only presses them for the user. While a menu
// is open the menu bar has the focus and this command listens for its key, so it stands aside while it hands the key
// on: otherwise the key would come straight back to it, without end.
void addEditCommand(Workbench& workbench, const EditCommand& edit) {
    const auto target = std::make_shared<QPointer<QWidget>>();
    const auto action = std::make_shared<QPointer<QAction>>();
    const auto follow = [target, action, edit] {
        if (*action)
            (*action)->setEnabled(*target && takes(**target, edit));
    };
    *action = workbench.commands.add(edit.command, edit.text, [target, action, follow, keys = edit.keys] {
        if (!*target || !*action)
            return;
        closeMenusFor(**target);
        (*action)->setEnabled(false);
        QKeyEvent press(QEvent::KeyPress, keys.key(), keys.keyboardModifiers());
        QCoreApplication::sendEvent(*target, &press);
        follow();
    });
    (*action)->setShortcut(edit.keys);
    (*action)->setShortcutContext(Qt::WidgetShortcut);
    (*action)->setEnabled(false);
    QObject::connect(qApp, &QApplication::focusChanged, *action,
                     [=, window = workbench.window](QWidget*, QWidget* now) {
                         if (!now || now->window() != window || qobject_cast<QMenuBar*>(now))
                             return;
                         *target = now;
                         follow();
                     });
}

// What is typed on a window that a sheet holds up goes to the sheet, and on to a sheet that holds that one up: the
// window that the keys serve is the topmost of these.
QWidget* windowTakingKeys(QWidget* window) {
    const auto children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (auto child = children.rbegin(); child != children.rend(); ++child)
        if ((*child)->isWindow() && (*child)->isModal() && (*child)->isVisible())
            return windowTakingKeys(*child);
    return window;
}

void showAbout(QWidget* window) {
    auto* sheet = new Sheet(window, 300);
    // Its heading is the program's name alone, which would not tell a reader what the dialog is.
    sheet->setAccessibleName("关于 Orvane");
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
    commands
        .add(Command::closeWindow, "关闭",
             [window] { windowTakingKeys(QApplication::activeWindow() ?: window)->close(); })
        ->setShortcutContext(Qt::ApplicationShortcut);
    commands.add(Command::quit, "退出", [&gate = workbench.context.quitGate] { gate.requestQuit(); })
        ->setShortcutContext(Qt::ApplicationShortcut);
    for (const EditCommand& edit : editCommands)
        addEditCommand(workbench, edit);
    commands.add(Command::about, "关于 Orvane", [window] { showAbout(window); });
}

} // namespace orvane
