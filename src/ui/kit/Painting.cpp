/*
 * Draws the rounded shapes that the interface is made of. Cards, selections, popups and button
 * faces are a fill followed by a stroke, so that the line lies on top, and both end in
 * drawRounded(). That function restores the painter, so callers keep their own pen, brush and
 * hints.
 */
#include "ui/kit/Painting.h"

#include "ui/kit/Theme.h"

#include <QWidget>

namespace orvane {
namespace {

void drawRounded(QPainter& painter, const QRectF& area, double radius, const QPen& pen, const QBrush& fill) {
    // Limits the radius to half the shorter side: `fullyRound` on 40 by 28 becomes 14. The inner
    // max() keeps the upper bound from falling below the lower one for an area of negative size,
    // which std::clamp does not allow.
    radius = std::clamp(radius, 0.0, std::max(0.0, std::min(area.width(), area.height()) / 2));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(fill);
    painter.drawRoundedRect(area, radius, radius);
    painter.restore();
}

QRectF grown(const QRectF& area, double amount) {
    return area.adjusted(-amount, -amount, amount, amount);
}

} // namespace

// The dimming is set once, here; a later setOpacity() on this painter replaces it.
WidgetPainter::WidgetPainter(QWidget* widget) : QPainter(widget) {
    setRenderHint(Antialiasing);
    if (!widget->isEnabled())
        setOpacity(disabledOpacity);
}

void fillRounded(QPainter& painter, const QRectF& area, double radius, const QBrush& fill) {
    drawRounded(painter, area, radius, Qt::NoPen, fill);
}

void strokeRounded(QPainter& painter, const QRectF& area, double radius, const QColor& color, double width) {
    drawRounded(painter, grown(area, -width / 2), radius - width / 2, QPen(color, width), Qt::NoBrush);
}

void drawShadow(QPainter& painter, const QRectF& area, double radius, int blur) {
    // Rings that fade outwards come close to a blur and cost far less.
    constexpr int underlap = 2;
    for (int ring = -underlap; ring < blur; ++ring) {
        const double strength = double(blur - ring) / (blur + underlap);
        strokeRounded(painter, grown(area, ring + 1), radius + ring + 1,
                      tone::cardShadow.color(0.8 * strength * strength));
    }
}

void drawCard(QPainter& painter, const QRectF& area, Tone fill, double radius) {
    fillRounded(painter, area, radius, fill.color());
    strokeRounded(painter, area, radius, tone::cardStroke.color());
}

void drawSelection(QPainter& painter, const QRectF& area, double radius) {
    fillRounded(painter, area, radius, theme().palette().selection(area));
    strokeRounded(painter, area, radius, tone::cardStroke.color(0.7));
}

void drawFocusRing(QPainter& painter, const QRectF& area, double radius) {
    strokeRounded(painter, area, radius, tone::accent.color(), 1.5);
}

void drawPopup(QPainter& painter, const QRectF& area, double radius) {
    fillRounded(painter, area, radius, tone::popupFace.color());
    strokeRounded(painter, area, radius, tone::controlStroke.color());
}

void drawButtonFace(QPainter& painter, const QRectF& area, bool prominent, double wash) {
    fillRounded(painter, area, controlRadius, (prominent ? tone::controlTint : tone::controlFace).color());
    // The wash is a second layer over the face: 0.12 becomes 0.18 on a prominent button and 0.084
    // on a bordered one.
    fillRounded(painter, area, controlRadius, tone::ink.color(prominent ? wash * 1.5 : wash * 0.7));
    if (!prominent)
        strokeRounded(painter, area, controlRadius, tone::controlStroke.color());
}

double washOpacity(bool pressed, bool hovered) {
    return pressed ? 0.12 : hovered ? 0.07 : 0;
}

bool hasKeyboardFocus(const QWidget* widget) {
    // Qt keeps this attribute on the window, not on the focused widget.
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

} // namespace orvane
