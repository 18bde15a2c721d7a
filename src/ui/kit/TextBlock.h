#pragma once

#include "ui/kit/WorkbenchPalette.h"

#include <QTextLayout>

#include <optional>
#include <string_view>

class QPainter;

namespace orvane {

// Plain text, with styles for some of its ranges.
struct MarkedText {
    QString text;
    QList<QTextLayout::FormatRange> marks;
};

// `text` with every hit of `query` highlighted. The hit numbered `current`, or with `strong` every hit, is emphasised.
MarkedText markedText(std::string_view text, std::string_view query, const WorkbenchPalette& palette,
                      std::optional<int> current = {}, bool strong = false);

// Text broken into lines of one width, for labels and delegates. A word too long for a line is broken too.
class TextBlock {
public:
    // With `maxLines` above 0, text that needs more ends in an ellipsis. `lineSpacing` goes between two lines.
    TextBlock(const MarkedText& text, const QFont& font, double width, int maxLines = 0,
              Qt::Alignment alignment = Qt::AlignLeft, int lineSpacing = 0);

    // The width of the longest line, and the height of all.
    QSize size() const { return size_; }
    void draw(QPainter& painter, QPointF topLeft, const QColor& color) const;
    const QTextLayout& layout() const { return layout_; }

private:
    void breakLines(double width, int maxLines);
    void elide(double width, int maxLines);

    QTextLayout layout_;
    int lineSpacing_;
    QSize size_;
};

} // namespace orvane
