/*
 * Renders named SVG drawings in one colour and puts them on a painter or into a QIcon. Painting
 * and icons both end in symbolPixmap(), which renders a given name, side and colour and then
 * leaves the result in QPixmapCache for the next request. drawCentred() converts from logical to
 * device pixels, so the side it hands on is already in device pixels.
 */
#include "ui/kit/Symbols.h"

#include "base/Log.h"
#include "ui/kit/Painting.h"
#include "ui/kit/TextStyle.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace orvane {
namespace {

struct Drawing {
    std::string_view name;
    // Empty for no mark, "/" for a diagonal stroke, and otherwise text to set on the drawing.
    std::string_view mark;
    std::string_view svg;
};

constexpr Drawing drawings[] = {
#include "SymbolDrawings.inc"
};

void drawMark(QPainter& painter, std::string_view mark, double side) {
    if (mark == "/") {
        painter.setPen(QPen(Qt::black, side / 16, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(side, side) * 0.14, QPointF(side, side) * 0.86);
    } else if (!mark.empty()) {
        QPainterPath letters;
        letters.addText(0, 0, TextStyle{100, QFont::Bold}.font(), UiText(mark));
        // The last transform set acts first: the letters are centred on the origin, then scaled,
        // then moved. At side 50 the scale is 0.17, so the 100 pixel font comes out at 17.
        painter.translate(side / 2, side * 0.52);
        painter.scale(side * 0.0034, side * 0.0034);
        painter.translate(-letters.boundingRect().center());
        painter.fillPath(letters, Qt::black);
    }
}

QPixmap symbolPixmap(std::string_view name, int side, const QColor& color) {
    const UiText key = fmt::format("symbol/{}/{}/{}", name, side, color.rgba());
    QPixmap pixmap;
    if (side <= 0 || QPixmapCache::find(key, &pixmap))
        return pixmap;

    pixmap = QPixmap(side, side);
    pixmap.fill(Qt::transparent);
    if (const auto* drawing = std::ranges::find(drawings, name, &Drawing::name); drawing != std::end(drawings)) {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer(QByteArray(drawing->svg.data(), qsizetype(drawing->svg.size()))).render(&painter);
        drawMark(painter, drawing->mark, side);
        // drawMark() may leave its transform behind, and the fill must cover the whole pixmap.
        // SourceIn keeps the painted alpha and replaces the colour, so the black of a mark is only
        // a stencil.
        painter.resetTransform();
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        if (name != applicationSymbol)
            painter.fillRect(pixmap.rect(), color);
    } else {
        logWarning("ui", "no symbol is named {}", name);
    }
    // The blank pixmap of an unknown name is kept too, so repeated requests do not log again while
    // it stays cached.
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

void drawCentred(QPainter& painter, std::string_view name, const QRectF& area, double extent, const QColor& color) {
    const double ratio = painter.device()->devicePixelRatioF();
    const int side = qRound(extent * ratio);
    // Rounded in device pixels, then taken back to logical ones. At ratio 1.5 an extent of 16
    // gives side 24; a centre at 10.5 puts the corner at 3.75, rounded to 4.
    const QPointF corner = QPointF((area.center() * ratio - QPointF(side, side) / 2).toPoint()) / ratio;
    painter.drawPixmap(QRectF(corner, QSizeF(side, side) / ratio), symbolPixmap(name, side, color),
                       QRectF(0, 0, side, side));
}

class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(std::string_view name, Tone tone) : name_(name), tone_(tone) {}

    void paint(QPainter* painter, const QRect& area, QIcon::Mode mode, QIcon::State) override {
        drawCentred(*painter, name_, area, std::min(area.width(), area.height()), color(mode));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        return symbolPixmap(name_, std::min(size.width(), size.height()), color(mode));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {{22, 22}, {48, 48}, {128, 128}}; }
    QIconEngine* clone() const override { return new SymbolIconEngine(name_, tone_); }

private:
    // Resolved at each request, so an icon made before a change of theme takes the new colour.
    QColor color(QIcon::Mode mode) const { return tone_.color(mode == QIcon::Disabled ? disabledOpacity : 1); }

    std::string name_;
    Tone tone_;
};

} // namespace

int symbolExtent(double size) {
    return qRound(size * 1.25);
}

void drawSymbol(QPainter& painter, std::string_view name, const QRectF& area, double size, const QColor& color) {
    if (!name.empty())
        drawCentred(painter, name, area, symbolExtent(size), color);
}

QIcon symbolIcon(std::string_view name, Tone tone) {
    return name.empty() ? QIcon() : QIcon(new SymbolIconEngine(name, tone));
}

} // namespace orvane
