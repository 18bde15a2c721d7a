/*
 * Declares stateless painting functions that read everything from the option and the rectangles
 * passed in. The caller works out those part rectangles, so that painting matches what Qt uses for
 * the mouse.
 */
#pragma once

#include <QStyleOption>

// How Style draws each control. The painter comes saved and smoothing, and dimmed for a disabled control.
namespace orvane::style {

void drawButton(QPainter& painter, const QStyleOption& option);
void drawField(QPainter& painter, const QStyleOption& option);
// The outline alone, without the face that drawField() puts under it.
void drawFieldFrame(QPainter& painter, const QStyleOption& option);
void drawCheckBox(QPainter& painter, const QStyleOption& option);
void drawRadioButton(QPainter& painter, const QStyleOption& option);
void drawComboBox(QPainter& painter, const QStyleOptionComboBox& option, const QRect& arrow);
void drawSpinBox(QPainter& painter, const QStyleOptionSpinBox& option, const QRect& up, const QRect& down);
void drawSlider(QPainter& painter, const QStyleOptionSlider& option, const QRect& handle);
void drawScrollBar(QPainter& painter, const QStyleOptionSlider& option, const QRect& handle);
void drawProgressBar(QPainter& painter, const QStyleOptionProgressBar& option);
void drawMenuBarItem(QPainter& painter, const QStyleOptionMenuItem& option);
// `menu` may be null or another kind of widget; then no action is looked up.
void drawMenuItem(QPainter& painter, const QStyleOptionMenuItem& option, const QWidget* menu);
// Has to allow for all that drawMenuItem() places.
QSize menuItemSize(const QStyleOptionMenuItem& option);

} // namespace orvane::style
