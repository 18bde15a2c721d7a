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

// What a control shows, as text that a reader reads and that cannot be edited or selected.
class ShownText : public QAccessibleTextInterface {
public:
    virtual QString shown() const = 0;

    QString text(int start, int end) const override { return shown().mid(start, end - start); }
    int characterCount() const override { return int(shown().size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    int selectionCount() const override { return 0; }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }
};

// Hears what tellAssistiveTechnology() tells from now on, also where no screen reader listens, until it is called
// again with none.
void hearAssistiveTechnology(std::function<void(QAccessibleEvent&)> hear);

} // namespace orvane
