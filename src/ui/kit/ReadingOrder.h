#pragma once

#include <vector>

class QWidget;

namespace orvane {

// Moves the keyboard focus from the focused widget to the next (or previous) control of `window` that Tab reaches, in
// the order a reader meets them: line by line from the top, and from left to right within a line, each part of the
// window before what follows it. Controls that are hidden or disabled are passed over. False when `window` has none.
bool moveFocusInReadingOrder(QWidget& window, bool forward);

// The controls around the shown `widget` that Tab reaches, or would once they are enabled, nearest first: those
// before it in reading order, then those after it. None of them is in `widget`.
std::vector<QWidget*> neighboursInReadingOrder(QWidget& widget);

} // namespace orvane
