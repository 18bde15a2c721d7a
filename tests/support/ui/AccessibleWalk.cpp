/*
 * Looks at widgets of this process through Qt's accessibility interfaces, without a bus: it reads
 * names and focus from them and toggles a control by its offered action.
 */
#include "support/ui/AccessibleWalk.h"

#include "support/ui/Driving.h"

#include <QApplication>
#include <QWidget>

namespace orvane::test {
namespace {

// A hidden object is left out with all that it holds. The walk goes on below a focused object, so
// more than one name can be found, parents before children. The depth limit ends it in a tree that
// loops back on itself.
void walk(QAccessibleInterface* node, std::vector<std::string>& focused, int depth = 0) {
    if (!node || depth > 40 || node->state().invisible)
        return;
    if (node->state().focused)
        focused.push_back(node->text(QAccessible::Name).toStdString());
    for (int index = 0; index < node->childCount(); ++index)
        walk(node->child(index), focused, depth + 1);
}

} // namespace

std::string focusedName() {
    QWidget* focus = QApplication::focusWidget();
    QAccessibleInterface* accessible = focus ? QAccessible::queryAccessibleInterface(focus) : nullptr;
    return accessible ? accessible->text(QAccessible::Name).toStdString() : "";
}

std::vector<std::string> reportingFocus(QWidget& window) {
    std::vector<std::string> focused;
    walk(QAccessible::queryAccessibleInterface(&window), focused);
    return focused;
}

void toggleAsReader(QWidget& control) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&control);
    QAccessibleActionInterface* actions = accessible ? accessible->actionInterface() : nullptr;
    const QString toggle = QAccessibleActionInterface::toggleAction();
    if (!actions || !actions->actionNames().contains(toggle))
        throw std::runtime_error(control.accessibleName().toStdString() + " offers no toggle");
    // The action may post events; settle() handles them before the caller looks.
    actions->doAction(toggle);
    settle();
}

} // namespace orvane::test
