#pragma once

#include "ui/kit/WorkbenchPalette.h"

#include <QPainter>

class QWidget;

// The shapes that the style, the kit's widgets and delegates share.
namespace orvane {

inline constexpr double disabledOpacity = 0.38;
inline constexpr int controlHeight = 28;
inline constexpr double controlRadius = 7;
inline constexpr double cardRadius = 16;
inline constexpr double popupRadius = 9;
// A radius that makes a capsule or a circle of any rectangle.
inline constexpr double fullyRound = 1e6;

// A smoothing painter for a paintEvent(); it dims what it draws while the widget is disabled.
class WidgetPainter : public QPainter {
public:
    explicit WidgetPainter(QWidget* widget);
};

void fillRounded(QPainter& painter, const QRectF& area, double radius, const QBrush& fill);
// The line lies inside `area`.
void strokeRounded(QPainter& painter, const QRectF& area, double radius, const QColor& color, double width = 1);
// A soft shadow that reaches `blur` beyond `area`.
void drawShadow(QPainter& painter, const QRectF& area, double radius, int blur);

void drawCard(QPainter& painter, const QRectF& area, Tone fill, double radius = cardRadius);
// The background of a selected row.
void drawSelection(QPainter& painter, const QRectF& area, double radius = 10);
void drawFocusRing(QPainter& painter, const QRectF& area, double radius);
// The face of a menu, a tooltip or a popover.
void drawPopup(QPainter& painter, const QRectF& area, double radius = popupRadius);
// The face of a bordered button; `wash` darkens it under the pointer.
void drawButtonFace(QPainter& painter, const QRectF& area, bool prominent, double wash);

// How much ink lies over a control that is pressed or under the pointer.
double washOpacity(bool pressed, bool hovered);
// Whether `widget` has the focus and the user steers by keyboard, so that it should show a ring.
bool hasKeyboardFocus(const QWidget* widget);

} // namespace orvane
