/*
 * Places a label beside its content with their first baselines aligned, or on a line of its own
 * when it would take more than 36 percent of the width. plan() computes both rectangles and the
 * total height from the origin, and setGeometry() moves them to the area given.
 */
#include "ui/summary/SideLabelLayout.h"

#include <QWidget>

namespace orvane {
namespace {

constexpr int widestLabelPercent = 36;

int heightOf(const QLayoutItem& item, int width) {
    return item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
}

// An empty item, such as one with a hidden widget, has no baseline and so does not push the other
// down. Otherwise the text is taken to start at the widget's top.
int baselineOf(const QLayoutItem& item) {
    return item.isEmpty() ? 0 : item.widget()->fontMetrics().ascent();
}

} // namespace

SideLabelLayout::SideLabelLayout(QWidget* host, Side side, QWidget* label, QWidget* content, int spacing,
                                 int lineSpacing)
    : QLayout(host), side_(side), lineSpacing_(lineSpacing) {
    setSpacing(spacing);
    setContentsMargins({});
    // The order of the children is the order of reading and of the Tab key.
    (side == Side::leading ? label : content)->setParent(host);
    (side == Side::leading ? content : label)->setParent(host);
    addWidget(label);
    addWidget(content);
}

QSize SideLabelLayout::sizeHint() const {
    if (!isWhole())
        return {0, 0};
    const int width = label().sizeHint().width() + spacing() + content().sizeHint().width();
    return {width, heightForWidth(width)};
}

void SideLabelLayout::setGeometry(const QRect& area) {
    QLayout::setGeometry(area);
    if (!isWhole())
        return;
    const Plan placed = plan(area.width());
    label().setGeometry(placed.label.translated(area.topLeft()));
    content().setGeometry(placed.content.translated(area.topLeft()));
}

SideLabelLayout::Plan SideLabelLayout::plan(int width) const {
    if (!isWhole())
        return {};
    const int labelWidth = label().sizeHint().width();
    // Compares in whole numbers without dividing. At width 300 a label of 108 still fits beside
    // the content (10800 <= 10800), one of 109 is stacked.
    return labelWidth * 100 <= width * widestLabelPercent ? sideBySide(width, labelWidth) : stacked(width);
}

SideLabelLayout::Plan SideLabelLayout::sideBySide(int width, int labelWidth) const {
    // A label without width takes no spacing either, so the content gets the full width.
    const int taken = labelWidth > 0 ? labelWidth + spacing() : 0;
    const int contentWidth = std::max(0, width - taken);
    // With ascents of 10 for the label and 14 for the content the baseline is 14: the label starts
    // at 4, the content at 0.
    const int baseline = std::max(baselineOf(label()), baselineOf(content()));
    const bool leads = side_ == Side::leading;
    const QRect labelArea(leads ? 0 : width - labelWidth, baseline - baselineOf(label()), labelWidth,
                          heightOf(label(), labelWidth));
    const QRect contentArea(leads ? taken : 0, baseline - baselineOf(content()), contentWidth,
                            heightOf(content(), contentWidth));
    // QRect::bottom() is the last row inside the rectangle, hence the 1 added to get a height.
    return {labelArea, contentArea, std::max(labelArea.bottom(), contentArea.bottom()) + 1};
}

// Both parts get the full width. A leading label goes above the content, a trailing one below.
SideLabelLayout::Plan SideLabelLayout::stacked(int width) const {
    const int labelHeight = heightOf(label(), width);
    const int contentHeight = heightOf(content(), width);
    const bool leads = side_ == Side::leading;
    return {{0, leads ? 0 : contentHeight + lineSpacing_, width, labelHeight},
            {0, leads ? labelHeight + lineSpacing_ : 0, width, contentHeight},
            labelHeight + lineSpacing_ + contentHeight};
}

} // namespace orvane
