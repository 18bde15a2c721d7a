#pragma once

#include <QAccessible>

#include <functional>

class QWidget;

namespace orvane {

// Makes what a screen reader hears of Qt's widgets true to what the user sees: only the control that has the focus
// reports it, and a choice is called by its name, then by the option that it shows. Once, before the first window.
void installAccessibility();

// Tells assistive technology of a change in `widget`, or in its item `child` (a row of a list view).
void tellAssistiveTechnology(QWidget* widget, QAccessible::Event change, int child = -1);

// Hears what tellAssistiveTechnology() tells from now on, also where no screen reader listens, until it is called
// again with none.
void hearAssistiveTechnology(std::function<void(QAccessibleEvent&)> hear);

} // namespace orvane
