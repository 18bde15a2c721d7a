#pragma once

#include "ui/kit/Widgets.h"

#include <QMenu>

namespace orvane {

// `addItem(menu, {.text = "删除…", .symbol = "trash", .action = [] {...}, .enabled = can, .destructive = true})`
struct MenuItem {
    UiText text;
    std::string_view symbol;
    Action action;
    bool enabled = true;
    bool destructive = false;
    std::optional<bool> checked; // Set for an option of a choice.
    UiText tip;
    UiText detail; // A second, smaller line.
};
using MenuBuilder = std::function<void(QMenu&)>;

QAction* addItem(QMenu& menu, const MenuItem& item);
// A line that only informs.
void addNote(QMenu& menu, const UiText& text);
// Starts a group: a divider unless the menu is still empty, then the title if there is one.
void addSection(QMenu& menu, const UiText& title = {});
QMenu& addSubmenu(QMenu& menu, const UiText& title, std::string_view symbol = {});
bool isDestructive(const QAction& action);

// Builds a menu and shows it without waiting, unless it is empty; it deletes itself when it closes.
void popUpMenu(QWidget* parent, QPoint globalPosition, const MenuBuilder& fill);
// Below `anchor`, or above it at the foot of the window.
void popUpMenuAt(QWidget* anchor, const MenuBuilder& fill);

} // namespace orvane
