/*
 * Works out the order in which a reader meets the controls of a window and moves the focus along
 * it. collect() walks the widget tree depth first, sorts the children of each parent with
 * inReadingOrder() and lists those that a filter accepts. The list is built anew for each call, so
 * it follows changes in layout, visibility and enabled state.
 */
#include "ui/kit/ReadingOrder.h"

#include <QApplication>
#include <QScrollArea>

#include <algorithm>
#include <functional>
#include <vector>

namespace orvane {
namespace {

// A widget with a focus proxy is left out because it would only pass the focus on to another
// widget.
bool takesTab(const QWidget& widget) {
    return (widget.focusPolicy() & Qt::TabFocus) && widget.isEnabled() && !widget.focusProxy();
}

// Lines first: a child whose middle lies below the line begun by the one before it starts the next line. The child
// that begins a line is always on it, also one without height, whose middle lies below its own bottom.
std::vector<QWidget*> inReadingOrder(std::vector<QWidget*> children) {
    std::ranges::sort(children, {}, [](const QWidget* child) { return child->geometry().center().y(); });
    std::vector<QWidget*> ordered;
    // Each round takes at least the child that begins the line, so the loop ends. If that child
    // reaches down to 27, one with its middle at 14 joins the line and one at 40 begins the next.
    for (auto line = children.begin(); line != children.end();) {
        const int bottom = (*line)->geometry().bottom();
        const auto end = std::find_if(std::next(line), children.end(),
                                      [&](const QWidget* child) { return child->geometry().center().y() > bottom; });
        // Stable, so children with the same x stay in order from top to bottom.
        std::stable_sort(line, end, [](const QWidget* left, const QWidget* right) { return left->x() < right->x(); });
        ordered.insert(ordered.end(), line, end);
        line = end;
    }
    return ordered;
}

// Of the shown widgets, those that `counts`.
void collect(const QWidget& parent, std::vector<QWidget*>& chain,
             const std::function<bool(const QWidget&)>& counts = takesTab) {
    std::vector<QWidget*> children;
    for (QObject* object : parent.children())
        if (auto* child = qobject_cast<QWidget*>(object); child && !child->isWindow() && child->isVisible())
            children.push_back(child);
    for (QWidget* child : inReadingOrder(std::move(children))) {
        if (counts(*child))
            chain.push_back(child);
        collect(*child, chain, counts);
    }
}

// Where the focus is, or the control that holds it.
std::ptrdiff_t positionOf(const std::vector<QWidget*>& chain, QWidget* focus) {
    for (QWidget* widget = focus; widget; widget = widget->parentWidget())
        if (const auto found = std::ranges::find(chain, widget); found != chain.end())
            return found - chain.begin();
    return -1;
}

} // namespace

bool moveFocusInReadingOrder(QWidget& window, bool forward) {
    std::vector<QWidget*> chain;
    collect(window, chain);
    if (chain.empty())
        return false;
    const auto size = std::ssize(chain);
    const auto at = positionOf(chain, QApplication::focusWidget());
    // Wraps at both ends. With five controls, forward from 4 gives 5 % 5 = 0 and backward from 0
    // gives 4 % 5 = 4; adding size - 1 avoids a negative remainder. Without a position it starts
    // at the first or the last.
    const auto next = at < 0 ? (forward ? 0 : size - 1) : (at + (forward ? 1 : size - 1)) % size;
    QWidget* target = chain[static_cast<std::size_t>(next)];
    target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Scroll areas may be nested, so each one around the target is scrolled.
    for (QWidget* above = target->parentWidget(); above; above = above->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(above))
            area->ensureWidgetVisible(target);
    return true;
}

std::vector<QWidget*> neighboursInReadingOrder(QWidget& widget) {
    std::vector<QWidget*> chain;
    collect(*widget.window(), chain, [&](const QWidget& candidate) {
        // `widget` itself is let in as a marker for the position, whether or not it takes Tab.
        // Unlike takesTab(), this accepts disabled controls.
        return &candidate == &widget || ((candidate.focusPolicy() & Qt::TabFocus) && !candidate.focusProxy() &&
                                         !widget.isAncestorOf(&candidate));
    });
    const auto at = std::ranges::find(chain, &widget);
    // Not found when `widget` is hidden, or is the window itself, whose children are where the
    // search begins.
    if (at == chain.end())
        return {};
    // The reversed range starts just before `widget`: from A B W C D comes B A C D.
    std::vector<QWidget*> nearestFirst(std::make_reverse_iterator(at), chain.rend());
    nearestFirst.insert(nearestFirst.end(), std::next(at), chain.end());
    return nearestFirst;
}

} // namespace orvane
