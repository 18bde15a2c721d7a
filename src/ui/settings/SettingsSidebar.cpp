/*
 * Draws the settings navigation as a column of rows, one for each page it is given, with headings
 * between groups. A click or an arrow key sends a request to the controller, and refresh then
 * checks the row of the page that the controller reports. The rows never check themselves, so the
 * selection cannot run ahead of the page shown. An accessibility factory presents the list and its
 * rows as a tab list with tabs.
 */
#include "ui/settings/SettingsSidebar.h"

#include "ui/kit/Kit.h"

#include <QAccessibleWidget>
#include <QKeyEvent>

namespace orvane {
namespace {

constexpr int sidebarWidth = 196;

std::string_view symbolOf(SettingsPage page) {
    // Indexed by the page's value, so the symbols must keep the order of the enum. at() throws for
    // a page without one.
    constexpr std::array symbols{"gearshape", "mic",         "waveform.badge.mic",
                                 "doc.text",  "person.2",    "text.bubble",
                                 "cpu",       "hand.raised", "point.3.connected.trianglepath.dotted"};
    return symbols.at(std::size_t(page));
}

std::string_view groupOf(SettingsPage page) {
    // Relies on the order of the pages: those from models on form one group, those from realtime
    // up to models another, and earlier ones have no heading. The higher bound has to be tested
    // first.
    return page >= SettingsPage::models ? "管理" : page >= SettingsPage::realtime ? "转写与整理" : "";
}

class NavigationRow : public QAbstractButton {
public:
    explicit NavigationRow(SettingsPage page) : page_(page) {
        setText(UiText(rawValue(page)));
        setCheckable(true);
        // Makes Qt repaint the row when the pointer enters or leaves, which the wash drawn from
        // underMouse needs.
        setAttribute(Qt::WA_Hover);
        setFixedHeight(34);
    }

protected:
    // Left empty because a click would otherwise toggle the check mark of a checkable button
    // before the controller has changed the page.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override {
        constexpr double radius = 8;
        WidgetPainter painter(this);
        if (isChecked())
            drawSelection(painter, rect(), radius);
        else
            fillRounded(painter, rect(), radius, tone::ink.color(washOpacity(isDown(), underMouse() && isEnabled())));
        if (hasKeyboardFocus(this))
            drawFocusRing(painter, rect(), radius);
        // The symbol's box spans 10 to 32 from the left edge and the text starts at 42, which
        // leaves a gap of 10.
        drawSymbol(painter, symbolOf(page_), QRect(10, 0, 22, height()), 14,
                   (isChecked() ? tone::accent : tone::secondaryInk).color());
        painter.setFont(TextStyle{13.5, isChecked() ? QFont::DemiBold : QFont::Normal}.font());
        painter.setPen(tone::ink.color());
        painter.drawText(rect().adjusted(42, 0, 0, 0), Qt::AlignVCenter, text());
    }

private:
    SettingsPage page_;
};

// A reader announces a row as the page it opens, selected while that page is shown, and not as a box to tick.
class NavigationRowAccessible : public QAccessibleWidget {
public:
    explicit NavigationRowAccessible(NavigationRow* row) : QAccessibleWidget(row, QAccessible::PageTab) {}

    QString text(QAccessible::Text kind) const override {
        // QAccessibleWidget does not know a button's text, so the row's text stands in unless an
        // accessible name has been set.
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return row().text();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        // The check mark is reported as selection, which is the state that fits a tab.
        state.selected = row().isChecked();
        return state;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& name) override {
        if (name != pressAction())
            QAccessibleWidget::doAction(name);
        else if (row().isEnabled())
            row().click();
    }

private:
    // The cast holds because the constructor accepts nothing but a NavigationRow.
    QAbstractButton& row() const { return *static_cast<QAbstractButton*>(widget()); }
};

// Qt offers all kinds of objects to the factory, and null leaves those it does not know to others.
// The type is tested on the object itself, not by the class name that Qt passes.
QAccessibleInterface* sidebarAccessible(const QString&, QObject* object) {
    if (auto* row = dynamic_cast<NavigationRow*>(object))
        return new NavigationRowAccessible(row);
    if (auto* sidebar = dynamic_cast<SettingsSidebar*>(object))
        return new QAccessibleWidget(sidebar, QAccessible::PageTabList);
    return nullptr;
}

} // namespace

SettingsSidebar::SettingsSidebar(ProviderSettingsController& settings, const std::vector<SettingsPage>& pages)
    : settings_(settings) {
    // The initialiser of a static runs once, so further sidebars do not install the factory again.
    static const bool installed = (QAccessible::installFactory(sidebarAccessible), true);
    (void)installed;
    setFixedWidth(sidebarWidth);
    setAccessibleName("设置页面");
    auto* items = column(2, {}, padding(10, 18));
    std::string_view group;
    for (const SettingsPage page : pages) {
        // exchange stores the new group and returns the old one, so a heading appears where the
        // group changes. The first pages have the empty group that `group` starts with and get
        // none. Pages of one group must be adjacent, or its heading would be repeated.
        if (std::exchange(group, groupOf(page)) != groupOf(page))
            items->addLayout(row(0, {new Label(group, {11, QFont::DemiBold}, tone::tertiaryInk)}, {12, 14, 0, 3}));
        auto* button = rows_[page] = new NavigationRow(page);
        connect(button, &QAbstractButton::clicked, this,
                [this, page] { settings_.request(SettingsIntent::page(page)); });
        onEvent(button, [this](const QEvent& event) { return handleArrow(event); });
        items->addWidget(button);
    }
    items->addStretch();
    list_ = box(items);
    setLayout(column(0, {list_}));
    observe(this, {&settings}, [this] { refresh(); });
}

bool SettingsSidebar::handleArrow(const QEvent& event) {
    // Events other than a key press yield 0, which matches neither arrow.
    const int key = event.type() == QEvent::KeyPress ? static_cast<const QKeyEvent&>(event).key() : 0;
    // The rows are sorted by page, so the neighbours are found even if pages between them are not
    // offered. With rows for pages 0, 1 and 3 and page 1 open, Down clicks 3 and Up clicks 0.
    // There is no wrapping at the ends.
    if (const auto next = rows_.upper_bound(settings_.page()); key == Qt::Key_Down && next != rows_.end())
        next->second->click();
    if (const auto current = rows_.lower_bound(settings_.page()); key == Qt::Key_Up && current != rows_.begin())
        std::prev(current)->second->click();
    // Both arrows count as handled even at the ends of the list, where nothing is clicked.
    return isOneOf(key, Qt::Key_Up, Qt::Key_Down);
}

void SettingsSidebar::focusCurrent() {
    // A current page without a row leaves the focus where it is.
    if (const auto row = rows_.find(settings_.page()); row != rows_.end())
        row->second->setFocus(Qt::OtherFocusReason);
}

void SettingsSidebar::refresh() {
    setEnabledKeepingFocus(list_, !settings_.providers().isBusy());
    // Asks the window for its focus widget, which it remembers even while it is not active. The
    // answer is taken before the loop, since setFocus there changes it.
    const bool hasFocus = list_->isAncestorOf(window()->focusWidget());
    for (const auto& [page, button] : rows_) {
        // The list is one stop of the Tab key.
        button->setChecked(page == settings_.page());
        button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        // The focus follows the selection only if it was in the list already, so a page change
        // caused elsewhere does not pull it here.
        if (hasFocus && button->isChecked())
            button->setFocus();
    }
}

} // namespace orvane
