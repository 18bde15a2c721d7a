/*
 * Turns lists of items into Qt box layouts and empties such layouts again. row() and column() make
 * the layout and filled() passes it each item, but it is append() that turns an item's fields into
 * Qt calls. The helpers that adjust an item take and return copies, so a shared constant such as
 * `stretch` is never altered.
 */
#include "ui/kit/Layouts.h"

namespace orvane {
namespace {

QBoxLayout* filled(QBoxLayout* layout, int spacing, const LayoutItems& items, QMargins margins) {
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    for (const LayoutItem& item : items)
        append(layout, item);
    return layout;
}

} // namespace

LayoutItem grow(LayoutItem item, int factor) {
    item.stretchFactor = factor;
    return item;
}

LayoutItem aligned(LayoutItem item, Qt::Alignment alignment) {
    item.alignment = alignment;
    return item;
}

LayoutItem leading(LayoutItem item) {
    return aligned(item, Qt::AlignLeft);
}

LayoutItem centered(LayoutItem item) {
    return aligned(item, Qt::AlignHCenter);
}

QBoxLayout* row(int spacing, const LayoutItems& items, QMargins margins) {
    return filled(new QHBoxLayout, spacing, items, margins);
}

QBoxLayout* column(int spacing, const LayoutItems& items, QMargins margins) {
    return filled(new QVBoxLayout, spacing, items, margins);
}

// The first field that is set decides: widget, layout, stretch, then fixed space. An item with
// none of them adds nothing.
void append(QBoxLayout* layout, const LayoutItem& item) {
    if (item.widget) {
        layout->addWidget(item.widget, item.stretchFactor, item.alignment);
    } else if (item.layout) {
        layout->addLayout(item.layout, item.stretchFactor);
        if (item.alignment)
            item.layout->setAlignment(item.alignment);
    } else if (item.stretchFactor > 0) {
        layout->addStretch(item.stretchFactor);
    } else if (item.space > 0) {
        layout->addSpacing(item.space);
    }
}

// takeAt() hands over ownership, so each item is freed at the end of its round. A nested layout is
// its own item: it has to be emptied before that. Widgets are hidden at once because deleteLater()
// would leave them on screen until the event loop runs.
void clearLayout(QLayout* layout) {
    while (const std::unique_ptr<QLayoutItem> item{layout->takeAt(0)}) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (item->layout()) {
            clearLayout(item->layout());
        }
    }
}

QWidget* box(QLayout* layout) {
    auto* widget = new QWidget;
    widget->setLayout(layout);
    return widget;
}

QBoxLayout* readingColumn(QWidget* content) {
    content->setMaximumWidth(820);
    // The content's factor of 1 beats the outer spacers' 0 until it reaches its maximum; then they
    // share the rest. At 1200 wide, 1112 remain inside the margins: 820 for the content and 146 on
    // either side.
    auto* layout = row(0, {grow(content)}, padding(44, 0));
    layout->insertStretch(0, 0);
    layout->addStretch(0);
    return layout;
}

QScrollArea* scrolled(QLayout* content) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setWidget(box(content));
    // Has to follow setWidget(), which turns the background filling on.
    area->widget()->setAutoFillBackground(false);
    area->setFocusPolicy(Qt::NoFocus);
    makeTransparent(area);
    return area;
}

void makeTransparent(QAbstractScrollArea* area) {
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
}

} // namespace orvane
