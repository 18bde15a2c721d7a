#pragma once

#include "support/base/Testing.h"
#include "ui/kit/TextStyle.h"
#include "ui/kit/WorkbenchPalette.h"

#include <QWidget>

// Drives widgets as a user would. A control is named by what it shows (its text or placeholder) or by its accessible
// name. Only visible controls count. `root` is searched with the sheets, menus and popovers that are open on it.
// The functions that act wait for their control to be there and enabled, and throw when it never is.
namespace orvane::test {

// Shows and activates a top-level widget.
void showWindow(QWidget& window);
// Lets queued notifications, layouts and deletions happen.
void settle();

std::vector<QWidget*> findAll(QWidget& root, const UiText& name);

template <class Widget = QWidget>
Widget* findNow(QWidget& root, const UiText& name) {
    for (QWidget* candidate : findAll(root, name))
        if (auto* widget = dynamic_cast<Widget*>(candidate))
            return widget;
    return nullptr;
}

[[noreturn]] void throwNotFound(QWidget& root, const UiText& name);

template <class Widget = QWidget>
Widget& find(QWidget& root, const UiText& name) {
    if (!waitUntil([&] { return findNow<Widget>(root, name) != nullptr; }))
        throwNotFound(root, name);
    return *findNow<Widget>(root, name);
}

// Every visible text, one to a line.
std::string visibleText(QWidget& root);
// Both wait: `EXPECT_TRUE(shows(window, "已导入"))`. The text may be part of a longer one.
testing::AssertionResult shows(QWidget& root, const UiText& text);
testing::AssertionResult hides(QWidget& root, const UiText& text);

// Presses the button of that name; a sheet's comes before its window's.
void click(QWidget& root, const UiText& name);
void clickAt(QWidget& widget, QPoint position, Qt::KeyboardModifiers modifiers = {});
void rightClickAt(QWidget& widget, QPoint position);

// Both go to the widget that has the focus. `keys` is as Qt writes it: "Ctrl+F", "Return", "Del".
void press(const char* keys);
void typeText(const UiText& text);
// What the control that has the keyboard focus is called: its accessible name, or else its text.
std::string focusName();
// Waits until the control of that name has the keyboard focus, and says where the focus is if it never comes.
testing::AssertionResult focusComesTo(const std::string& name);
// Presses Tab until the control of that name has the focus.
testing::AssertionResult tabTo(const UiText& name);
// Replaces what the field of that name holds.
void fill(QWidget& root, const UiText& name, const UiText& text);
// Picks an option of the combo box of that name.
void pick(QWidget& root, const UiText& name, const UiText& option);

// The open menu's entries, without dividers; one that is disabled stands in parentheses.
std::vector<std::string> menuEntries();
// Chooses from the open menu or one of its submenus.
void choose(const UiText& entry);
// A command of the window's menu bar, and choosing it.
QAction& menuCommand(QWidget& window, const UiText& entry);
void chooseCommand(QWidget& window, const UiText& entry);

// Waits for a sheet or an alert to be open.
QWidget& openSheet();

// When ORVANE_SCREENSHOTS names a folder, saves `<name>-light.png` and `<name>-dark.png` there, with whatever is open
// on the window. It paints the window in both schemes in any case. QT_SCALE_FACTOR=2 gives the doubled scale.
void screenshot(QWidget& window, const std::string& name);

} // namespace orvane::test
