#pragma once

#include <QBoxLayout>
#include <QScrollArea>

#include <vector>

// Layouts as expressions: `column(8, {title, row(6, {status, stretch, button}), grow(list)}, padding(24))`.
// They have no margins unless given some. A hidden widget takes no room and no spacing.
namespace orvane {

struct LayoutItem {
    LayoutItem(QWidget* child) : widget(child) {}
    LayoutItem(QLayout* child) : layout(child) {}
    constexpr LayoutItem(int gapSize, int factor) : space(gapSize), stretchFactor(factor) {}

    QWidget* widget = nullptr; // A null widget is left out.
    QLayout* layout = nullptr;
    int space = 0;
    int stretchFactor = 0;
    Qt::Alignment alignment;
};
using LayoutItems = std::vector<LayoutItem>;

// Flexible space, and fixed space on top of the spacing.
inline constexpr LayoutItem stretch{0, 1};
constexpr LayoutItem gap(int size) {
    return {size, 0};
}
// Takes the room that is left over.
LayoutItem grow(LayoutItem item, int factor = 1);
// Keeps its natural size and stands at that side, where it would otherwise fill a column's width.
LayoutItem aligned(LayoutItem item, Qt::Alignment alignment);
LayoutItem leading(LayoutItem item);
LayoutItem centered(LayoutItem item);

constexpr QMargins padding(int horizontal, int vertical) {
    return {horizontal, vertical, horizontal, vertical};
}
constexpr QMargins padding(int all) {
    return padding(all, all);
}

QBoxLayout* row(int spacing, const LayoutItems& items = {}, QMargins margins = {});
QBoxLayout* column(int spacing, const LayoutItems& items = {}, QMargins margins = {});
void append(QBoxLayout* layout, const LayoutItem& item);
// Removes everything. Widgets go on a later turn, so one of them may be the caller.
void clearLayout(QLayout* layout);

// A plain widget around `layout`, to show, hide or disable it as one.
QWidget* box(QLayout* layout);
// `content` at most 820 wide and centred, with at least 44 on either side.
QBoxLayout* readingColumn(QWidget* content);
// Scrolls vertically, without frame or background.
QScrollArea* scrolled(QLayout* content);
// Lets the surface behind a list or another scroll area show through.
void makeTransparent(QAbstractScrollArea* area);

} // namespace orvane
