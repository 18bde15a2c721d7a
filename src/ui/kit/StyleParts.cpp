/*
 * Paints each control from the state flags, values and rectangles in its style option, and keeps
 * nothing between calls. Small helpers turn the flags into a focus mark or a wash for hovering and
 * pressing, and the larger functions combine these with rounded fills, strokes and symbols, from
 * back to front. Menu items are measured here as well as painted: menuItemSize() and
 * drawMenuItem() share menuLines() and menuTextInset(), and their remaining numbers have to be
 * changed together.
 */
#include "ui/kit/StyleParts.h"

#include "ui/kit/Menus.h"
#include "ui/kit/Painting.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/TextStyle.h"

namespace orvane::style {
namespace {

constexpr int menuDetailHeight = 16;
constexpr int menuPadding = 10;
constexpr int menuColumnWidth = 24;
// The mnemonic mark is left out without an underline, so "&Open" appears as "Open".
constexpr int menuTextFlags = Qt::AlignVCenter | Qt::TextHideMnemonic | Qt::TextSingleLine;

// True when all of `flags` are set, not just one of them.
bool has(const QStyleOption& option, QStyle::State flags) {
    return (option.state & flags) == flags;
}

// Needs a focus that moved by keyboard, so clicking a button does not put a ring on it. Fields do
// not use this: they show their focus however it came.
bool showsFocus(const QStyleOption& option) {
    return has(option, QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange);
}

// Hovering counts just while the control is enabled.
double wash(const QStyleOption& option) {
    return washOpacity(has(option, QStyle::State_Sunken), has(option, QStyle::State_MouseOver | QStyle::State_Enabled));
}

// Tests for Off instead of On, so a partly checked box is filled like a checked one. The focus
// outline comes last, over the fill.
void drawIndicator(QPainter& painter, const QStyleOption& option, double radius) {
    if (has(option, QStyle::State_Off))
        strokeRounded(painter, option.rect, radius, tone::tertiaryInk.color(), 1.3);
    else
        fillRounded(painter, option.rect, radius, tone::accent.color());
    if (showsFocus(option))
        strokeRounded(painter, option.rect, radius, tone::ink.color(), 2);
}

// The columns depend on the menu as a whole, not on this item, so that titles line up. With
// neither column the inset is 10, with one 34, with both 58.
int menuTextInset(const QStyleOptionMenuItem& option) {
    return menuPadding + menuColumnWidth * (int(option.menuHasCheckableItems) + int(option.maxIconWidth > 0));
}

// An item's title, and the line of detail under it.
std::pair<QString, QString> menuLines(const QStyleOptionMenuItem& option) {
    // The shortcut after the tab goes first, so that it cannot end up in the detail. "Export\nAs
    // audio\tCtrl+E" gives "Export" and "As audio"; without a line break the detail is empty.
    const QString text = option.text.section('\t', 0, 0);
    return {text.section('\n', 0, 0), text.section('\n', 1)};
}

void drawMenuSeparator(QPainter& painter, const QStyleOptionMenuItem& option) {
    const QRect area = option.rect.adjusted(menuPadding, 0, -menuPadding, 0);
    if (option.text.isEmpty()) {
        painter.fillRect(QRect(area.left(), area.center().y(), area.width(), 1), tone::subtleSeparator.color());
        return;
    }
    painter.setFont(type::caption.font());
    painter.setPen(tone::tertiaryInk.color());
    painter.drawText(area, menuTextFlags, option.text);
}

} // namespace

void drawButton(QPainter& painter, const QStyleOption& option) {
    drawButtonFace(painter, option.rect, false, wash(option));
    if (showsFocus(option))
        drawFocusRing(painter, option.rect, controlRadius);
}

// The face goes first, as it would cover the frame.
void drawField(QPainter& painter, const QStyleOption& option) {
    fillRounded(painter, option.rect, controlRadius, tone::fieldFace.color());
    drawFieldFrame(painter, option);
}

// Leaves the face alone, so what is already painted there stays visible.
void drawFieldFrame(QPainter& painter, const QStyleOption& option) {
    if (has(option, QStyle::State_HasFocus))
        drawFocusRing(painter, option.rect, controlRadius);
    else
        strokeRounded(painter, option.rect, controlRadius, tone::controlStroke.color());
}

void drawCheckBox(QPainter& painter, const QStyleOption& option) {
    drawIndicator(painter, option, 4.5);
    // Neither on nor off is the partly checked state, which gets the minus.
    if (!has(option, QStyle::State_Off))
        drawSymbol(painter, has(option, QStyle::State_On) ? "checkmark" : "minus", option.rect, 10,
                   tone::canvas.color());
}

void drawRadioButton(QPainter& painter, const QStyleOption& option) {
    drawIndicator(painter, option, fullyRound);
    // In an indicator of 17 this leaves a dot of 7.
    if (has(option, QStyle::State_On))
        fillRounded(painter, option.rect.adjusted(5, 5, -5, -5), fullyRound, tone::canvas.color());
}

void drawComboBox(QPainter& painter, const QStyleOptionComboBox& option, const QRect& arrow) {
    if (option.editable)
        drawField(painter, option);
    else
        drawButton(painter, option);
    drawSymbol(painter, "chevron.down", arrow, 9, tone::secondaryInk.color());
}

void drawSpinBox(QPainter& painter, const QStyleOptionSpinBox& option, const QRect& up, const QRect& down) {
    drawField(painter, option);
    if (option.buttonSymbols == QAbstractSpinBox::NoButtons)
        return;
    const auto color = [&](QAbstractSpinBox::StepEnabledFlag step) {
        // At the end of its range the chevron for that direction fades, while the other stays
        // clear.
        return tone::secondaryInk.color(option.stepEnabled & step ? 1 : disabledOpacity);
    };
    // The offsets bring the two chevrons closer together, by 2 each.
    drawSymbol(painter, "chevron.up", up.translated(-1, 2), 8, color(QAbstractSpinBox::StepUpEnabled));
    drawSymbol(painter, "chevron.down", down.translated(-1, -2), 8, color(QAbstractSpinBox::StepDownEnabled));
}

void drawSlider(QPainter& painter, const QStyleOptionSlider& option, const QRect& handle) {
    // QRectF gives the true middle: for a handle from 0 and 18 wide that is 9, where
    // QRect::center() would round down to 8.
    const QPointF centre(QRectF(handle).center().x(), QRectF(option.rect).center().y());
    QRectF track(option.rect.left(), centre.y() - 2, option.rect.width(), 4);
    fillRounded(painter, track, fullyRound, tone::ink.color(0.12));
    // Shortens the same track to the middle of the knob, which is painted afterwards and covers
    // the end.
    track.setRight(centre.x());
    fillRounded(painter, track, fullyRound, tone::controlTint.color());
    const QRectF knob(centre - QPointF(8, 8), QSizeF(16, 16));
    fillRounded(painter, knob, fullyRound, tone::onTint.color());
    strokeRounded(painter, knob, fullyRound, (showsFocus(option) ? tone::accent : tone::waveIdle).color(),
                  showsFocus(option) ? 2 : 1);
}

void drawScrollBar(QPainter& painter, const QStyleOptionSlider& option, const QRect& handle) {
    // With nothing to scroll, no handle is drawn.
    if (option.minimum < option.maximum)
        fillRounded(painter, QRectF(handle).adjusted(2, 2, -2, -2), fullyRound,
                    tone::ink.color(0.2 + 2 * wash(option)));
}

void drawProgressBar(QPainter& painter, const QStyleOptionProgressBar& option) {
    QRectF track(option.rect.left(), option.rect.center().y() - 2, option.rect.width(), 6);
    fillRounded(painter, track, fullyRound, tone::ink.color(0.1));
    // Also keeps the division below from dividing by zero. A bar whose range is empty, which is
    // Qt's busy state, shows just the bare track.
    if (option.progress <= option.minimum || option.maximum <= option.minimum)
        return;
    const double fraction = double(option.progress - option.minimum) / (option.maximum - option.minimum);
    // In a bar 100 wide with a range of 0 to 200, a progress of 50 fills 25. A progress of 2 would
    // fill 1, and is raised to the track's height of 6 so that the round ends keep their shape.
    track.setWidth(std::max(track.height(), track.width() * fraction));
    fillRounded(painter, track, fullyRound, tone::controlTint.color());
}

void drawMenuBarItem(QPainter& painter, const QStyleOptionMenuItem& option) {
    // A selected item counts as hovered, whatever the pointer does.
    if (has(option, QStyle::State_Selected))
        fillRounded(painter, option.rect, 6, tone::ink.color(washOpacity(has(option, QStyle::State_Sunken), true)));
    painter.setPen(tone::secondaryInk.color());
    painter.drawText(option.rect, menuTextFlags | Qt::AlignHCenter, option.text);
}

void drawMenuItem(QPainter& painter, const QStyleOptionMenuItem& option, const QWidget* menu) {
    if (option.menuItemType == QStyleOptionMenuItem::Separator) {
        // Undoes the dimming for a separator that arrives as disabled.
        painter.setOpacity(1);
        drawMenuSeparator(painter, option);
        return;
    }
    const auto* owner = qobject_cast<const QMenu*>(menu);
    // The option does not carry the action, so it is looked up by position. In a combo box's list
    // there is no menu to ask, and the title keeps the normal ink.
    const QAction* action = owner ? owner->actionAt(option.rect.center()) : nullptr;
    // Replaces the opacity set by PartPainter instead of adding to it. A disabled item gets no
    // highlight even when selected.
    if (!has(option, QStyle::State_Enabled))
        painter.setOpacity(0.5);
    else if (has(option, QStyle::State_Selected))
        fillRounded(painter, option.rect, 6, tone::accent.color(0.13));

    QRect column(option.rect.left() + menuPadding, option.rect.top(), 16, option.rect.height());
    if (option.checked)
        drawSymbol(painter, "checkmark", column, 11, tone::accent.color());
    // Moves on even if this item is unchecked, to keep the icons of the menu in one column.
    if (option.menuHasCheckableItems)
        column.translate(menuColumnWidth, 0);
    option.icon.paint(&painter, column);

    const QRect textArea = option.rect.adjusted(menuTextInset(option), 0, -menuPadding, 0);
    painter.setFont(option.font);
    painter.setPen((action && isDestructive(*action) ? tone::danger : tone::ink).color());
    const auto [title, detail] = menuLines(option);
    // With a detail the item is 16 taller. The title is centred 8 above the middle and the detail
    // 9 below it, so the lines are 17 apart.
    painter.drawText(textArea.adjusted(0, 0, 0, detail.isEmpty() ? 0 : -menuDetailHeight), menuTextFlags, title);
    painter.setFont(type::caption.font());
    painter.setPen(tone::tertiaryInk.color());
    painter.drawText(textArea.adjusted(0, menuDetailHeight + 2, 0, 0), menuTextFlags, detail);
    painter.setFont(type::callout.font());
    painter.setPen(tone::tertiaryInk.color());
    painter.drawText(textArea, menuTextFlags | Qt::AlignRight, option.text.section('\t', 1));
    if (option.menuItemType == QStyleOptionMenuItem::SubMenu)
        drawSymbol(painter, "chevron.right", textArea.adjusted(textArea.width() - 10, 0, 0, 0), 9,
                   tone::tertiaryInk.color());
}

QSize menuItemSize(const QStyleOptionMenuItem& option) {
    const auto [title, detail] = menuLines(option);
    const int textWidth = std::max(QFontMetrics(option.font).horizontalAdvance(title),
                                   QFontMetrics(type::caption.font()).horizontalAdvance(detail));
    // A plain line gets a height of 9, which leaves 4 above and 4 below it; one with a title gets
    // 22.
    if (option.menuItemType == QStyleOptionMenuItem::Separator)
        return {textWidth + 2 * menuPadding, option.text.isEmpty() ? 9 : 22};
    // Without columns, text 120 wide gives 10 + 120 + 24 + 10 = 164, while text 50 wide gives 94
    // and is raised to 140.
    return {std::max(140, menuTextInset(option) + textWidth + menuColumnWidth + menuPadding),
            controlHeight + (detail.isEmpty() ? 0 : menuDetailHeight)};
}

} // namespace orvane::style
