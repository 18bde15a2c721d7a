/*
 * Builds context menus through a callback and shows them without blocking. Both pop-up functions
 * get their menu from buildMenu(), which lets the caller fill it and yields null if nothing came
 * of it. Entries and notes go through addItem(), which also stores the destructive mark on the
 * action, where isDestructive() reads it back.
 */
#include "ui/kit/Menus.h"

#include "ui/kit/Symbols.h"

namespace orvane {
namespace {

constexpr auto destructiveProperty = "destructive";

QMenu* buildMenu(QWidget* parent, const MenuBuilder& fill) {
    auto menu = std::make_unique<QMenu>(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAttribute(Qt::WA_NoMouseReplay); // Or a click on the button that opened it would open it again.
    menu->setFont(type::body.font());
    menu->setToolTipsVisible(true);
    // Keeps a section title at the top and the divider directly before a title, which Qt would
    // otherwise collapse.
    menu->setSeparatorsCollapsible(false);
    fill(*menu);
    // Separators and section titles do not count as content here. An empty menu is deleted by the
    // unique_ptr: as it is never shown, it would never close and so never delete itself.
    return menu->isEmpty() ? nullptr : menu.release();
}

QAction* firstEnabledItem(const QMenu& menu) {
    for (QAction* action : menu.actions())
        if (action->isEnabled() && action->isVisible() && !action->isSeparator())
            return action;
    return nullptr;
}

} // namespace

QAction* addItem(QMenu& menu, const MenuItem& item) {
    QAction* action =
        menu.addAction(symbolIcon(item.symbol, item.destructive ? tone::danger : tone::secondaryInk),
                       withoutMnemonic(item.detail.isEmpty() ? QString(item.text) : item.text + '\n' + item.detail));
    action->setEnabled(item.enabled);
    // Unset gives a plain entry; false gives an option without a tick, true one with it.
    action->setCheckable(item.checked.has_value());
    action->setChecked(item.checked.value_or(false));
    action->setToolTip(plainTip(item.tip));
    action->setProperty(destructiveProperty, item.destructive);
    if (item.action)
        QObject::connect(action, &QAction::triggered, action, item.action);
    return action;
}

void addNote(QMenu& menu, const UiText& text) {
    addItem(menu, {.text = text, .enabled = false});
}

void addSection(QMenu& menu, const UiText& title) {
    if (!menu.actions().isEmpty())
        menu.addSeparator();
    if (!title.isEmpty())
        menu.addSection(withoutMnemonic(title));
}

// The submenu belongs to `menu`. It does not take over the settings made in buildMenu(), so they
// are repeated here.
QMenu& addSubmenu(QMenu& menu, const UiText& title, std::string_view symbol) {
    QMenu* submenu = menu.addMenu(symbolIcon(symbol), withoutMnemonic(title));
    submenu->setToolTipsVisible(true);
    submenu->setSeparatorsCollapsible(false);
    return *submenu;
}

bool isDestructive(const QAction& action) {
    return action.property(destructiveProperty).toBool();
}

void popUpMenu(QWidget* parent, QPoint globalPosition, const MenuBuilder& fill) {
    if (QMenu* menu = buildMenu(parent, fill))
        menu->popup(globalPosition);
}

// Places the menu in window coordinates and converts the corner to global ones at the end. In a
// window 600 high, an anchor from 500 to 527 and a menu 200 high give 531 + 200, which is too low,
// so the menu moves up to 500 - 200 - 4 = 296. If there is no room above either, it stays below.
void popUpMenuAt(QWidget* anchor, const MenuBuilder& fill) {
    QMenu* menu = buildMenu(anchor, fill);
    if (!menu)
        return;
    constexpr int distance = 4;
    const QSize size = menu->sizeHint();
    const QWidget* window = anchor->window();
    const QRect place(anchor->mapTo(window, QPoint()), anchor->size());
    QPoint corner(place.left(), place.bottom() + distance);
    // Too wide to start at the anchor's left edge, the menu is lined up with its right edge
    // instead.
    if (corner.x() + size.width() > window->width())
        corner.setX(place.right() - size.width());
    if (corner.y() + size.height() > window->height() && place.top() > size.height())
        corner.setY(place.top() - size.height() - distance);
    menu->popup(window->mapToGlobal(corner));
    // A button has the focus only where the keys or a reader put it: then the keys go on in the menu, from its first
    // item, which a reader hears.
    if (anchor->hasFocus())
        if (QAction* first = firstEnabledItem(*menu))
            menu->setActiveAction(first);
}

} // namespace orvane
