#include "ui/kit/Accessibility.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>

namespace orvane {
namespace {

// The focus of a scroll area passes through its viewport, which would report it too, without a name.
class ViewportAccessible : public QAccessibleWidget {
public:
    explicit ViewportAccessible(QWidget* viewport) : QAccessibleWidget(viewport) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.focused = false;
        return state;
    }
};

QAccessibleInterface* viewportAccessible(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    auto* area = widget ? qobject_cast<QAbstractScrollArea*>(widget->parentWidget()) : nullptr;
    return area && area->viewport() == widget ? new ViewportAccessible(widget) : nullptr;
}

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

void installAccessibility() {
    static const bool installed = (QAccessible::installFactory(viewportAccessible), true);
    (void)installed;
}

void hearAssistiveTechnology(std::function<void(QAccessibleEvent&)> hear) {
    listener() = std::move(hear);
}

} // namespace orvane
