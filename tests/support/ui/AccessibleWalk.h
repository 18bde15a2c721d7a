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

} // namespace orvane::test
