#include "ui/kit/Accessibility.h"

namespace orvane {
namespace {

std::function<void(QAccessibleEvent&)>& listener() {
    static std::function<void(QAccessibleEvent&)> hear;
    return hear;
}

} // namespace

void tellAssistiveTechnology(QWidget* widget, QAccessible::Event change, int child) {
    QAccessibleEvent event(widget, change);
    event.setChild(child);
    if (listener())
        listener()(event);
    QAccessible::updateAccessibility(&event);
}

void hearAssistiveTechnology(std::function<void(QAccessibleEvent&)> hear) {
    listener() = std::move(hear);
}

} // namespace orvane
