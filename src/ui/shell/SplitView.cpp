/*
 * Places the sidebar, the pane and the drag grip by hand, without a layout. `sidebarWidth_`, set
 * by dragging, and `openness_`, from 0 (away) to 1 (open), give the edge between sidebar and pane.
 * `arrange` derives the geometry of all three from it, so a change to either value needs a call to
 * `arrange`.
 */
#include "ui/shell/SplitView.h"

#include "ui/kit/Painting.h"
#include "ui/kit/Theme.h"
#include "ui/kit/Widgets.h"

#include <QMouseEvent>

namespace orvane {
namespace {

constexpr int narrowestSidebar = 248;
constexpr int widestSidebar = 320;
constexpr int gripWidth = 6;
constexpr int paneRadius = 12;

} // namespace

SplitView::SplitView(QWidget* sidebar, QWidget* pane) : sidebar_(sidebar), pane_(pane), grip_(new QWidget) {
    for (QWidget* child : {sidebar_, pane_, grip_})
        child->setParent(this);
    grip_->setCursor(Qt::SplitHCursor);
    onEvent(grip_, [this](QEvent& event) {
        if (event.type() == QEvent::MouseMove) {
            // The pointer is measured from the grip's left side; taking off half the width centres
            // the grip on it. With the grip at 278 and the pointer 13 into it, x is 278 + 13 - 3 =
            // 288.
            const int x = grip_->x() + static_cast<QMouseEvent&>(event).pos().x() - gripWidth / 2;
            sidebarWidth_ = std::clamp(x, narrowestSidebar, widestSidebar);
            arrange();
        }
        return event.type() == QEvent::MouseButtonPress;
    });
    slide_.setDuration(240);
    slide_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Setting the start or end value can emit this signal too, before the slide runs.
        if (slide_.state() == QAbstractAnimation::Running) {
            openness_ = value.toDouble();
            arrange();
        }
    });
}

void SplitView::setSidebarShown(bool shown) {
    if (std::exchange(shown_, shown) == shown)
        return;
    slide_.stop();
    if (theme().reduceMotion()) {
        openness_ = shown;
    } else {
        // Starts from where an interrupted slide stopped, so turning back midway does not jump.
        slide_.setStartValue(openness_);
        slide_.setEndValue(double(shown));
        slide_.start();
    }
    arrange();
}

void SplitView::arrange() {
    // The sidebar slides at full width rather than shrinking: width 278 at openness 0.5 gives edge
    // 139 and sidebar x -139.
    const int edge = qRound(sidebarWidth_ * openness_);
    sidebar_->setGeometry(edge - sidebarWidth_, 0, sidebarWidth_, height());
    sidebar_->setVisible(shown_ || edge > 0);
    pane_->setGeometry(edge, 0, width() - edge, height());
    grip_->setGeometry(edge, 0, gripWidth, height());
    grip_->setVisible(shown_);
    update();
}

void SplitView::resizeEvent(QResizeEvent*) {
    arrange();
}

void SplitView::paintEvent(QPaintEvent*) {
    // Only the corner beside the sidebar shows; the others lie outside.
    const int left = sidebar_->isHidden() ? -paneRadius : 0;
    const QRect canvas = pane_->geometry().adjusted(left, 0, paneRadius, paneRadius);
    QPainter painter(this);
    fillRounded(painter, canvas, paneRadius, tone::canvas.color());
    strokeRounded(painter, canvas, paneRadius, tone::subtleSeparator.color());
}

} // namespace orvane
