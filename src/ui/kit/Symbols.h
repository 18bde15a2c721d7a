#pragma once

#include "ui/kit/WorkbenchPalette.h"

#include <QIcon>

#include <string_view>

// Symbols are named in symbols.txt. A symbol's `size` is that of the text it would stand beside.
namespace orvane {

// The application's icon, which keeps its own colours.
inline constexpr std::string_view applicationSymbol = "orvane";

// The side of the square that a symbol fills.
int symbolExtent(double size);

// Centred in `area`, on whole device pixels. An unknown name draws nothing and is logged.
void drawSymbol(QPainter& painter, std::string_view name, const QRectF& area, double size, const QColor& color);

// For menus, item views and windows. It follows the theme and is sharp at every size.
QIcon symbolIcon(std::string_view name, Tone tone = tone::secondaryInk);

} // namespace orvane
