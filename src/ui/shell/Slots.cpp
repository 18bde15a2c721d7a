/*
 * Keeps a box layout sorted by rank and drops its margins while every widget in it is hidden.
 */
#include "ui/shell/Slots.h"

#include "ui/kit/Layouts.h"

#include <QEvent>

namespace orvane {

OrderedBox::OrderedBox(Qt::Orientation orientation, int spacing, QMargins margins)
    : items_(orientation == Qt::Horizontal ? row(spacing) : column(spacing)), margins_(margins) {
    setLayout(items_);
}

void OrderedBox::insert(int rank, QWidget* widget, int stretchFactor) {
    // Equal ranks keep the order of the calls: with ranks {0, 2}, another 2 goes to index 2, a 1
    // to index 1.
    const auto position = ranks_.insert(std::ranges::upper_bound(ranks_, rank), rank);
    items_->insertWidget(int(position - ranks_.begin()), widget, stretchFactor);
}

bool OrderedBox::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        applyMargins();
    return QWidget::event(event);
}

void OrderedBox::applyMargins() {
    items_->setContentsMargins(items_->isEmpty() ? QMargins() : margins_);
}

} // namespace orvane
