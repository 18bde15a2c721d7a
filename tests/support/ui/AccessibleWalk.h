#pragma once

#include <QAccessible>

#include <string>
#include <vector>

class QWidget;

namespace orvane::test {

// What the widget of the keyboard focus tells a reader its name is; empty without one.
std::string focusedName();
// The names of every object in `window` that reports the focus, as a reader would find them.
std::vector<std::string> reportingFocus(QWidget& window);
// Toggles `control` as a screen reader does, through the action that it offers; throws when it offers none.
void toggleAsReader(QWidget& control);

} // namespace orvane::test
