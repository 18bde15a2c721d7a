/*
 * Marks the hits of a query in a text, and breaks text into positioned lines that can be measured
 * and drawn. markedText() yields ranges that TextBlock passes to its QTextLayout as formats. The
 * constructor does all the breaking and shortening, so size() and draw() only use the result.
 */
#include "ui/kit/TextBlock.h"

#include "base/FoldedText.h"
#include "base/Text.h"
#include "ui/kit/TextStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

namespace orvane {
namespace {

// The colours are fixed here: marked text has to be made again to follow another palette. An
// ordinary hit sets no foreground and takes the pen of TextBlock::draw().
QTextCharFormat hitFormat(const WorkbenchPalette& palette, bool emphasised) {
    QTextCharFormat format;
    format.setBackground(palette.color(emphasised ? tone::accent : tone::highlight));
    if (emphasised) {
        format.setForeground(palette.color(tone::canvas));
        format.setFontUnderline(true);
    }
    return format;
}

} // namespace

MarkedText markedText(std::string_view text, std::string_view query, const WorkbenchPalette& palette,
                      std::optional<int> current, bool strong) {
    if (text::isBlank(query))
        return {UiText(text)};
    MarkedText result;
    std::size_t cursor = 0;
    // Hits are byte offsets into UTF-8, marks are positions in the UTF-16 result. In "é test" the
    // hit "test" begins at byte 3 but is marked at 2. The hits must come in ascending order
    // without overlap, as each gap is measured from the end of the last one.
    for (const ByteRange hit : FoldedText(text).matches(FoldedText(text::trim(query)))) {
        result.text += UiText(text.substr(cursor, hit.begin - cursor));
        const UiText piece(text.substr(hit.begin, hit.size()));
        const bool emphasised = strong || current == int(result.marks.size());
        result.marks.append({int(result.text.size()), int(piece.size()), hitFormat(palette, emphasised)});
        result.text += piece;
        cursor = hit.end;
    }
    result.text += UiText(text.substr(cursor));
    return result;
}

// A newline is replaced by exactly one character, so the positions in the marks still hold.
TextBlock::TextBlock(const MarkedText& text, const QFont& font, double width, int maxLines, Qt::Alignment alignment,
                     int lineSpacing)
    : layout_(QString(text.text).replace('\n', maxLines == 1 ? QChar::Space : QChar::LineSeparator), font),
      lineSpacing_(lineSpacing) {
    QTextOption option(alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_.setTextOption(option);
    layout_.setFormats(text.marks);
    layout_.setCacheEnabled(true);
    breakLines(width, maxLines);
    if (maxLines > 0 && layout_.lineCount() == maxLines)
        elide(width, maxLines);
}

// Starts afresh each time, since elide() runs it again. The pitch comes from the block's font and
// not from each line, so a fallback font does not shift the lines. With height 18 and spacing 4
// the tops are 0, 22 and 44, and three lines measure 62.
void TextBlock::breakLines(double width, int maxLines) {
    const int lineHeight = QFontMetrics(layout_.font()).height();
    size_ = {0, 0};
    layout_.beginLayout();
    while (maxLines <= 0 || layout_.lineCount() < maxLines) {
        QTextLine line = layout_.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int top = layout_.lineCount() > 1 ? size_.height() + lineSpacing_ : 0;
        line.setPosition(QPointF(0, top));
        size_ = {std::max(size_.width(), qCeil(line.naturalTextWidth())), top + lineHeight};
    }
    layout_.endLayout();
}

// Expects exactly maxLines lines. All text from the start of the last one is joined into a single
// line and shortened; what stands before it is kept, and with it the positions of its marks. The
// pixel taken off the width leaves room for rounding, as a wrapped ellipsis would fall beyond the
// last line allowed.
void TextBlock::elide(double width, int maxLines) {
    const QTextLine last = layout_.lineAt(maxLines - 1);
    const QString whole = layout_.text();
    if (last.textStart() + last.textLength() >= whole.size())
        return;
    const QString rest = whole.mid(last.textStart()).replace(QChar::LineSeparator, QChar::Space);
    layout_.setText(whole.left(last.textStart()) +
                    QFontMetricsF(layout_.font()).elidedText(rest, Qt::ElideRight, width - 1));
    breakLines(width, maxLines);
}

void TextBlock::draw(QPainter& painter, QPointF topLeft, const QColor& color) const {
    painter.setPen(color);
    layout_.draw(&painter, topLeft);
}

} // namespace orvane
