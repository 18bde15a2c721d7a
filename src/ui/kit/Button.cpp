/*
 * Paints the kit's push buttons itself, from a role, a text, a symbol and an optional tone that
 * overrides the role's colour. The role also decides whether a button has a bordered face or only
 * a wash, and so its size. contentWidth() serves both sizeHint() and paintEvent(), so the room
 * asked for and the room painted stay the same. IconButton keeps the click, the keys, wash() and
 * foreground(), and has its own size and round painting.
 */
#include "ui/kit/Button.h"

#include "base/Enum.h"
#include "ui/kit/Menus.h"
#include "ui/kit/Painting.h"
#include "ui/kit/Symbols.h"

#include <QKeyEvent>

namespace orvane {
namespace {

constexpr int contentSpacing = 5;
constexpr double indicatorSize = 9;

Tone toneOf(Button::Role role) {
    using enum Button::Role;
    if (isOneOf(role, destructive, destructiveLink))
        return tone::danger;
    return role == prominent ? tone::onTint : role == link ? tone::accent : tone::ink;
}

} // namespace

Button::Button(const UiText& text, Action action) : Button(text, Role::normal, std::move(action)) {}

Button::Button(const UiText& text, Role role, Action action) : role_(role) {
    setText(text);
    // In a dialog a QPushButton is auto-default from the start, and Return pressed in a field
    // could then press it.
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
    // wash() looks for the pointer while painting, so the button has to be repainted when the
    // pointer enters or leaves.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (action)
        connect(this, &QPushButton::clicked, this, std::move(action));
}

Button* Button::symbol(std::string_view name) {
    if (std::exchange(symbol_, name) != name) {
        updateGeometry();
        update();
    }
    return this;
}

Button* Button::tone(Tone tone) {
    if (std::exchange(tone_, tone) != tone)
        update();
    return this;
}

Button* Button::textStyle(TextStyle style) {
    setFont(style.font());
    return this;
}

Button* Button::tip(const UiText& text) {
    setTip(this, text);
    return this;
}

Button* Button::menu(std::function<void(QMenu&)> fill, bool indicator) {
    indicator_ = indicator;
    connect(this, &QPushButton::clicked, this, [this, fill = std::move(fill)] { popUpMenuAt(this, fill); });
    return this;
}

// Hides QPushButton::setText(), which is not virtual: a call through a QPushButton pointer would
// leave text_, the text measured and painted, as it was.
void Button::setText(const UiText& text) {
    text_ = text;
    QPushButton::setText(withoutMnemonic(text));
}

void Button::setRole(Role role) {
    if (std::exchange(role_, role) != role) {
        updateGeometry();
        update();
    }
}

// With a text 40 wide, a symbol extent of 16 and an indicator extent of 11, this gives 40 + 16 + 5
// + 5 + 11 = 77. A symbol without a text takes no gap.
int Button::contentWidth() const {
    int total = fontMetrics().horizontalAdvance(text_);
    if (!symbol_.empty())
        total += symbolExtent(font().pixelSize()) + (text_.isEmpty() ? 0 : contentSpacing);
    return total + (indicator_ ? contentSpacing + symbolExtent(indicatorSize) : 0);
}

QSize Button::sizeHint() const {
    const int textHeight = fontMetrics().height();
    // A bordered button with a text is at least 68 wide: contents of 30 give 56 and so 68,
    // contents of 60 give 86. One with a symbol alone has no such minimum.
    if (isBordered())
        return {std::max(text_.isEmpty() ? 0 : 68, contentWidth() + 26), std::max(controlHeight, textHeight + 8)};
    return {contentWidth() + 12, textHeight + 4};
}

double Button::wash() const {
    return washOpacity(isDown(), underMouse() && isEnabled());
}

QColor Button::foreground() const {
    return tone_.value_or(toneOf(role_)).color();
}

void Button::paintEvent(QPaintEvent*) {
    WidgetPainter painter(this);
    if (isBordered())
        drawButtonFace(painter, rect(), role_ == Role::prominent, wash());
    else
        fillRounded(painter, rect(), controlRadius, tone::ink.color(wash()));
    if (hasKeyboardFocus(this))
        strokeRounded(painter, rect(), controlRadius, (role_ == Role::prominent ? tone::ink : tone::accent).color(),
                      1.5);

    QRect content((width() - contentWidth()) / 2, 0, contentWidth(), height());
    if (!symbol_.empty()) {
        const int extent = symbolExtent(font().pixelSize());
        drawSymbol(painter, symbol_, QRect(content.left(), 0, extent, height()), font().pixelSize(), foreground());
        // Only the left edge moves. The right edge stays that of the whole contents, from which
        // the chevron is placed below.
        content.setLeft(content.left() + extent + contentSpacing);
    }
    painter.setPen(foreground());
    painter.drawText(content, Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, text_);
    if (indicator_)
        drawSymbol(painter, "chevron.down", content.adjusted(content.width() - symbolExtent(indicatorSize), 1, 0, 0),
                   indicatorSize, foreground());
}

void Button::keyPressEvent(QKeyEvent* event) {
    // Return and Enter click the focused button although it is not auto-default. A repeat from a
    // held key is dropped here and, still accepted, does not reach the parent.
    if (!isOneOf(event->key(), Qt::Key_Return, Qt::Key_Enter))
        QPushButton::keyPressEvent(event);
    else if (!event->isAutoRepeat())
        click();
}

IconButton::IconButton(std::string_view symbol, const UiText& name, Action action, int size, double symbolSize)
    : Button({}, Role::plain, std::move(action)), size_(size), symbolSize_(symbolSize) {
    // Qualified because the parameter `symbol` hides the method of that name.
    Button::symbol(symbol);
    setName(name);
}

void IconButton::setName(const UiText& name) {
    setAccessibleName(name);
    setTip(this, name);
}

IconButton* IconButton::filled(Tone fill, Tone stroke) {
    fill_ = fill;
    stroke_ = stroke;
    return this;
}

void IconButton::paintEvent(QPaintEvent*) {
    WidgetPainter painter(this);
    fillRounded(painter, rect(), fullyRound, fill_.color());
    fillRounded(painter, rect(), fullyRound, tone::ink.color(wash()));
    strokeRounded(painter, rect(), fullyRound, stroke_.color());
    if (hasKeyboardFocus(this))
        drawFocusRing(painter, rect(), fullyRound);
    drawSymbol(painter, symbolName(), rect(), symbolSize_, foreground());
}

} // namespace orvane
