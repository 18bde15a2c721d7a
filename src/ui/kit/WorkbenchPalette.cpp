/*
 * Turns tones, which hold a light and a dark colour, into the colours and gradients to paint with.
 * Tone::color() asks the theme's current palette, while the gradients use the palette they are
 * called on.
 */
#include "ui/kit/WorkbenchPalette.h"

#include "ui/kit/Theme.h"

namespace orvane {
namespace {

// Spreads the stops evenly: three fall at 0, 0.5 and 1. At least two are needed, since one alone
// would divide zero by zero.
QLinearGradient evenGradient(const WorkbenchPalette& palette, QPointF from, QPointF to,
                             const std::vector<Tone>& stops) {
    QLinearGradient gradient(from, to);
    for (std::size_t index = 0; index < stops.size(); ++index)
        gradient.setColorAt(double(index) / double(stops.size() - 1), palette.color(stops[index]));
    return gradient;
}

} // namespace

QColor Tone::color(double opacity) const {
    QColor result = theme().palette().color(*this);
    // Multiplies the tone's own alpha: 0.5 at opacity 0.5 gives 0.25.
    result.setAlphaF(result.alphaF() * float(opacity));
    return result;
}

QColor WorkbenchPalette::color(Tone tone) const {
    if (tone.isHairline && increasedContrast)
        tone = tone::secondaryInk;
    // fromRgba() keeps the alpha stored in the tone, which the plain QRgb constructor would drop.
    return QColor::fromRgba(isDark() ? tone.dark : tone.light);
}

QLinearGradient WorkbenchPalette::sidebar(const QRectF& area) const {
    return evenGradient(*this, area.topLeft(), area.bottomLeft(),
                        {Tone::rgb(0xE8F1FE, 0x142030), Tone::rgb(0xDFECFD, 0x131F2F), Tone::rgb(0xD8E9FD, 0x1C2B42)});
}

QLinearGradient WorkbenchPalette::selection(const QRectF& area) const {
    return evenGradient(*this, area.topLeft(), area.bottomRight(),
                        {Tone::rgb(0xD3E6FE, 0x3A4C65), Tone::rgb(0xC4DDFD, 0x304058)});
}

// The colours depend on the area given, not on the part that is painted: in one 200 wide the
// middle stop lies 100 from its left.
QLinearGradient WorkbenchPalette::wavePlayed(const QRectF& area) const {
    return evenGradient(*this, area.topLeft(), area.topRight(),
                        {Tone::rgb(0x0A45DE, 0x3F86F5), Tone::rgb(0x1F7BF0, 0x60B5FF), Tone::rgb(0x35B2F5, 0xA6F1FF)});
}

} // namespace orvane
