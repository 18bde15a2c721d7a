/*
 * Lays out an icon, a title and a replaceable subtitle as a fixed-width clickable card; the tile
 * paints just the card and focus ring, and its child widgets draw the content on top.
 */
#include "ui/library/ActionTile.h"

#include "ui/kit/Kit.h"

namespace orvane {

ActionTile::ActionTile(std::string_view symbol, Tone tint, const UiText& title, const UiText& subtitle, Action action)
    : subtitle_(new Label(subtitle, type::caption, tone::secondaryInk)) {
    setAccessibleName(title);
    // Makes Qt repaint on enter and leave, which paintEvent needs to switch between the two fills.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setFixedWidth(238);
    setLayout(row(12,
                  {new SymbolView(symbol, 21, tint),
                   grow(column(3, {stretch, new Label(title, {14, QFont::DemiBold}), subtitle_, stretch}))},
                  padding(18, 14)));
    // Keeps the row at least 50 high, however short its texts are.
    static_cast<QBoxLayout*>(layout())->addStrut(50);
    addCardShadow(this);
    connect(this, &QAbstractButton::clicked, this, std::move(action));
}

void ActionTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawCard(painter, rect(), isEnabled() && underMouse() ? tone::tileHover : tone::tile);
    if (hasKeyboardFocus(this))
        drawFocusRing(painter, rect(), cardRadius);
}

} // namespace orvane
