/*
 * Declares the proxy style's overrides for measuring, laying out and painting. Qt calls them
 * whenever it needs an answer, so they are const and must agree with one another for the same
 * option.
 */
#pragma once

#include "ui/kit/Painting.h"

#include <QProxyStyle>

namespace orvane {

// Draws Qt's own controls in our look. installTheme() sets it for the whole application.
class Style : public QProxyStyle {
public:
    Style();

    using QProxyStyle::polish;
    // The using-declaration above keeps the overloads for the palette and the application visible,
    // which this override would otherwise hide.
    void polish(QWidget* widget) override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* result) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;
    // An empty rectangle means that the control has no such part, as with the arrows of a scroll
    // bar.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
};

} // namespace orvane
