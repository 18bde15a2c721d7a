/*
 * Shows text that the label measures and paints itself: the size hints, the height for a width and
 * the painting all build the same text block, so what is laid out is what is drawn. Selectable
 * text is the exception, as QLabel draws it while every word fits the width. QLabel is still given
 * each text and the wrapping, because that path depends on them. A label marked as a heading also
 * reports that role to assistive technology, through an accessibility factory.
 */
#include "ui/kit/Label.h"

#include "ui/kit/Painting.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/kit/Widgets.h"

#include <QAccessibleWidget>

namespace orvane {
namespace {

// Wide enough that text breaks only at its own line breaks when the natural size is measured.
constexpr int unlimitedWidth = 100'000;
constexpr int symbolSpacing = 6;
constexpr const char* headingProperty = "orvaneHeading";

class HeadingAccessible : public QAccessibleWidget {
public:
    explicit HeadingAccessible(Label* label) : QAccessibleWidget(label, QAccessible::Heading) {}

    QString text(QAccessible::Text kind) const override {
        const auto* label = static_cast<const Label*>(widget());
        // A name set on the widget wins; otherwise a screen reader is given the text shown.
        if (kind == QAccessible::Name && label->accessibleName().isEmpty())
            return label->text();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* headingAccessible(const QString&, QObject* object) {
    auto* label = dynamic_cast<Label*>(object);
    // Qt asks the factory about objects of other classes too, and null lets it go on to the next
    // factory.
    return label && label->property(headingProperty).toBool() ? new HeadingAccessible(label) : nullptr;
}

} // namespace

Label::Label(const UiText& text, TextStyle style, Tone tone) : style_(style), tone_(tone) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(style.font());
    setText(text);
}

Label* Label::lines(int count) {
    maxLines_ = count;
    // showsSelection() reads QLabel's wrapping, so it has to agree with maxLines_.
    setWordWrap(count != 1);
    return this;
}

Label* Label::centered() {
    setAlignment(Qt::AlignCenter);
    return this;
}

Label* Label::selectable() {
    // QLabel draws a selectable text itself, in the colours of its palette.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(&theme(), &Theme::changed, this, &Label::applyTone);
    applyTone();
    return this;
}

Label* Label::symbol(std::string_view name) {
    if (std::exchange(symbol_, name) != name) {
        // The left margin is the room in which paintEvent() draws the symbol. This replaces all
        // four margins, including those set earlier.
        setContentsMargins(name.empty() ? 0 : symbolExtent(style_.size) + symbolSpacing, 0, 0, 0);
        update();
    }
    return this;
}

Label* Label::heading() {
    // The static makes the installation happen once per process, at the first heading.
    static const bool installed = (QAccessible::installFactory(headingAccessible), true);
    (void)installed;
    // Set before the query below, which may itself create the interface through the factory that
    // reads this property.
    setProperty(headingProperty, true);
    // Setting the text may already have made the interface of a plain label.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(this);
    if (made && made->role() != QAccessible::Heading)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    return this;
}

Label* Label::lineSpacing(int points) {
    const QString shown = text();
    lineSpacing_ = points;
    setTextFormat(points > 0 ? Qt::RichText : Qt::PlainText);
    // Run after lineSpacing_ has changed, since setText() chooses between plain text and a
    // document by it.
    setText(UiText(shown));
    return this;
}

// Where there is space between lines, QLabel draws the text as a document, so it is escaped: markup is still shown.
void Label::setText(const UiText& text) {
    text_ = text;
    if (lineSpacing_ == 0)
        return QLabel::setText(text_);
    // Escaping comes before the line breaks are replaced, or the tags would be escaped as well:
    // "a<b", a line break and "c" become "a&lt;b<br>c". text_ keeps the unescaped text.
    QString paragraphs = text_.toHtmlEscaped();
    paragraphs.replace('\n', "<br>");
    // The text is filled in last, so that a "%1" or "%2" inside it is not taken for a placeholder.
    QLabel::setText(
        QString(
            R"(<p style="margin:0; white-space:pre-wrap; line-height:%1px; -qt-line-height-type:line-distance">%2</p>)")
            .arg(lineSpacing_)
            .arg(paragraphs));
}

void Label::showText(const UiText& text) {
    setText(text);
    setShown(this, !text.isEmpty());
}

void Label::setTone(Tone tone) {
    if (std::exchange(tone_, tone) != tone)
        applyTone();
}

void Label::applyTone() {
    if (isSelectable()) {
        // Only these two roles are set; the others still come from the parent or the application.
        QPalette colors;
        colors.setColor(QPalette::WindowText, tone_.color());
        colors.setColor(QPalette::Text, tone_.color());
        setPalette(colors);
    }
    update();
}

// QLabel would cut off a word that is longer than the line, the host of an address for instance. Reading all of it
// matters more than seeing the selection.
bool Label::showsSelection(int width) const {
    // This calls QLabel's own hint, which has room for the longest word; the override in this
    // class is capped at a few line heights and would say nothing about it.
    return isSelectable() && (!wordWrap() || QLabel::minimumSizeHint().width() <= width);
}

TextBlock Label::blockFor(int width) const {
    // The width is that of the text alone, so callers take the margins off first.
    return {{text()}, font(), double(width), maxLines_, alignment(), lineSpacing_};
}

QSize Label::sizeFor(int width) const {
    const QMargins margins = contentsMargins();
    return blockFor(width - margins.left() - margins.right()).size().grownBy(margins);
}

QSize Label::sizeHint() const {
    return sizeFor(unlimitedWidth) + QSize(isSelectable() ? 2 : 1, 0);
}

QSize Label::minimumSizeHint() const {
    // Lets a layout squeeze a long text to three line heights by one line, plus margins: 48 by 16
    // for a font 16 high. A text smaller than that keeps its own size.
    return sizeHint().boundedTo(QSize(3 * fontMetrics().height(), fontMetrics().height()).grownBy(contentsMargins()));
}

int Label::heightForWidth(int width) const {
    // A document puts the space between lines after its last line too.
    return showsSelection(width) ? QLabel::heightForWidth(width) - lineSpacing_ : sizeFor(width).height();
}

void Label::paintEvent(QPaintEvent* event) {
    // The same test as in heightForWidth(), so the height reserved belongs to whichever way the
    // text is drawn.
    const bool drawnByQt = showsSelection(width());
    if (drawnByQt)
        QLabel::paintEvent(event);
    WidgetPainter painter(this);
    const QRect area = contentsRect();
    const TextBlock block = blockFor(area.width());
    // Only vertical centring moves the block: one 16 high in an area of 40 starts 12 down. A block
    // taller than the area stays at the top, so its first line is not pushed out of view.
    const int spare = alignment() & Qt::AlignVCenter ? std::max(0, area.height() - block.size().height()) : 0;
    const int top = area.top() + spare / 2;
    // Drawn in both cases, as QLabel knows nothing of the symbol. The rectangle is one line high,
    // which keeps the symbol beside the first line of a longer text.
    drawSymbol(painter, symbol_, QRect(0, top, symbolExtent(style_.size), fontMetrics().height()), style_.size,
               tone_.color());
    if (!drawnByQt)
        block.draw(painter, QPoint(area.left(), top), tone_.color());
}

Label* caption(const UiText& text) {
    return new Label(text, type::callout, tone::secondaryInk);
}

} // namespace orvane
