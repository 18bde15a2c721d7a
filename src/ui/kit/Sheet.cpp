/*
 * Shows modal sheets, alerts and popovers, and ties sheets to application state. A SheetPresenter
 * asks for a key whenever a source changes, and dismisses or replaces its sheet when the key
 * differs. present() names, measures and opens a sheet; cancelling goes through reject(), which
 * ends in dismiss(), where a flag lets the closing steps run just once. A popover is a separate
 * kind of window, placed by its anchor, but it measures its content in the same way.
 */
#include "ui/kit/Sheet.h"

#include "ui/kit/Label.h"
#include "ui/kit/Painting.h"
#include "ui/kit/ReadingOrder.h"
#include "ui/kit/Widgets.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>

namespace orvane {
namespace {

// Links sheetTitle(), which gives its label this object name, to nameAfterTitle(), which looks for
// it.
constexpr const char* sheetTitleName = "sheetTitle";

// Wrapped text makes the height depend on the width, so the width has to be set before this is
// called. The result is capped at the screen: content that wants 1400 where 1040 are available
// gets 1040. Without a layout the present height stays.
int contentHeight(const QWidget& window) {
    QLayout* layout = window.layout();
    if (!layout)
        return window.height();
    const int wanted =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(window.width()) : layout->totalSizeHint().height();
    return std::min(wanted, window.screen()->availableGeometry().height());
}

// Keeps at most one sheet up for a key. It is a child of the host, so it goes when the host does
// and takes its sheet down.
class SheetPresenter : public QObject {
public:
    SheetPresenter(QWidget* host, std::function<std::optional<std::string>()> key, std::function<Sheet*()> make)
        : QObject(host), key_(std::move(key)), make_(std::move(make)) {}
    ~SheetPresenter() override { dismiss(); }

    void refresh() {
        const auto key = key_();
        // The new key is stored before anything else happens, so a nested refresh() with the same
        // key returns here. From "a" to "b" the sheet is replaced; from "b" to none it is just
        // dismissed. A sheet that the user closed stays closed while the key is unchanged.
        if (std::exchange(shownKey_, key) == key)
            return;
        dismiss();
        sheet_ = key ? make_() : nullptr;
        if (!sheet_)
            return;
        // The state may be cleared and set again before the next notification, which would then look like no change.
        connect(sheet_, &QDialog::finished, this, &SheetPresenter::refresh, Qt::QueuedConnection);
        sheet_->present();
    }

private:
    void dismiss() {
        if (sheet_)
            sheet_->dismiss();
    }

    std::function<std::optional<std::string>()> key_;
    std::function<Sheet*()> make_;
    std::optional<std::string> shownKey_;
    // A dismissed sheet deletes itself later; the QPointer then turns null instead of dangling.
    QPointer<Sheet> sheet_;
};

// Null for other objects lets Qt go on to its other factories.
QAccessibleInterface* popoverAccessible(const QString&, QObject* object) {
    auto* popover = dynamic_cast<Popover*>(object);
    return popover ? new QAccessibleWidget(popover, QAccessible::Dialog) : nullptr;
}

} // namespace

// The parent is widened to its window, so the sheet belongs to the whole window whichever widget
// asked for it. A height of 0 means that the height follows the content.
Sheet::Sheet(QWidget* parent, int width, int height)
    : QDialog(parent ? parent->window() : nullptr), followsContent_(height == 0) {
    setFixedWidth(width);
    if (height > 0)
        setFixedHeight(height);
}

// The order matters: the name is there before a reader meets the sheet, and polishing applies the
// style and fonts that the height depends on. open() returns at once, so the caller does not wait
// for an answer.
void Sheet::present() {
    nameAfterTitle();
    ensurePolished();
    fitHeight();
    takeCommandsOfEveryWindow();
    open();
}

// Qt holds the shortcuts of the window below while the sheet is up, also those that serve every window, as 退出 does.
void Sheet::takeCommandsOfEveryWindow() {
    QWidget* root = parentWidget();
    if (!root)
        return;
    // Sheets can be stacked: for one over another sheet, this climbs past that sheet to the main
    // window.
    while (root->window()->parentWidget())
        root = root->window()->parentWidget();
    // Qualified because the member of the same name hides the free function.
    orvane::takeCommandsOfEveryWindow(*this, *root->window());
}

// Ends the sheet once; later calls return at the flag. The dialog's result is Accepted even after
// a cancel, so code that has to tell the two apart needs the cancel callback.
void Sheet::dismiss() {
    if (std::exchange(ended_, true))
        return;
    // Read before done(), which hides the sheet and with it the answer.
    const bool wasActive = isActiveWindow();
    done(Accepted);
    // Where no window manager hands the keys back, the window below would take them without the focus.
    if (QWidget* below = parentWidget(); wasActive && below)
        below->window()->activateWindow();
    // Deferred because the call often comes from a button inside this sheet, whose handler is
    // still running.
    deleteLater();
}

// QDialog also comes here for Escape and for closing the window, so this check holds for them too.
// The callback runs after dismissal and may therefore present another sheet; this object still
// exists then, as its deletion is deferred.
void Sheet::reject() {
    if (ended_ || !dismissible_)
        return;
    dismiss();
    if (onCancel_)
        onCancel_();
}

Button* Sheet::cancelButton(const UiText& text) {
    return new Button(text, [this] { reject(); });
}

Button* Sheet::defaultButton(const UiText& text, Action action) {
    auto* button = new Button(text, Button::Role::prominent, std::move(action));
    // The button joins the sheet before it becomes the default, since the layout that will hold it
    // may not exist yet.
    button->setParent(this);
    button->setDefault(true);
    return button;
}

void Sheet::focusContent() {
    // Without a policy of its own, showing the dialog would hand the focus on to its default button.
    setFocusPolicy(Qt::ClickFocus);
    setFocus();
}

bool Sheet::event(QEvent* event) {
    // Qt sends this when the content's size may have changed, such as when a label is shown or
    // gets longer text.
    if (event->type() == QEvent::LayoutRequest)
        fitHeight();
    return QDialog::event(event);
}

// With an escape button set, Escape clicks that button. While it is disabled the key is still used
// up here, as QDialog would otherwise answer it with reject().
void Sheet::keyPressEvent(QKeyEvent* event) {
    if (!escapeButton_ || !event->matches(QKeySequence::Cancel))
        return QDialog::keyPressEvent(event);
    if (escapeButton_->isEnabled())
        escapeButton_->click();
}

// A reader hears the sheet under its heading, as it is seen.
void Sheet::nameAfterTitle() {
    if (!accessibleName().isEmpty())
        return;
    // Asks whether the label would be visible within the sheet, because the sheet itself is not
    // shown yet and isVisible() would be false.
    for (const Label* title : findChildren<Label*>(sheetTitleName))
        if (title->isVisibleTo(this))
            return setAccessibleName(title->text());
}

// Qt calls this for Tab and Shift+Tab; its own order follows the creation of widgets, not their
// position.
bool Sheet::focusNextPrevChild(bool next) {
    return moveFocusInReadingOrder(*this, next);
}

void Sheet::fitHeight() {
    if (followsContent_)
        setFixedHeight(contentHeight(*this));
}

QWidget* sheetTitle(const UiText& title, const UiText& detail) {
    auto* detailLabel = caption()->lines(2);
    auto* titleLabel = new Label(title, type::sheetTitle);
    titleLabel->setObjectName(sheetTitleName);
    QWidget* heading = box(column(6, {titleLabel, detailLabel}));
    // Keeps the heading from taking spare height in a taller sheet.
    heading->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Set once the label has a parent: a widget made visible without one would open as a window of
    // its own.
    detailLabel->showText(detail);
    setTip(detailLabel, detail);
    return heading;
}

// The first choice that is neither cancel nor destructive becomes the default button; later ones
// of that sort are plain buttons. A guarded role therefore has an effect on that first one alone.
Alert::Alert(QWidget* parent, const UiText& title, const UiText& message, const std::vector<AlertButton>& buttons)
    : Sheet(parent, 420) {
    // The title label below lacks the object name that nameAfterTitle() searches for, so the name
    // is given directly.
    setAccessibleName(title);
    auto* messageLabel = new Label({}, type::body, tone::secondaryInk);
    auto* buttonRow = row(8, {stretch});
    setLayout(column(8, {new Label(title, {16, QFont::DemiBold}), messageLabel, gap(12), buttonRow}, sheetPadding));
    messageLabel->showText(message);

    Button* cancel = nullptr;
    Button* confirm = nullptr;
    bool guarded = false;
    for (const AlertButton& choice : buttons) {
        // Copies the action, as `buttons` may be gone by the time of the click. The alert is
        // dismissed first, so the action can present the next one.
        const Action choose = [this, action = choice.action] {
            dismiss();
            if (action)
                action();
        };
        Button* button = nullptr;
        if (choice.role == AlertButton::Role::cancel) {
            // Registered as the cancel callback, so Escape and the cancel button lead to the same
            // action.
            onCancel(choice.action);
            button = cancel = cancelButton(choice.text);
        } else if (choice.role == AlertButton::Role::destructive) {
            button = new Button(choice.text, Button::Role::destructive, choose);
        } else if (!confirm) {
            button = confirm = defaultButton(choice.text, choose);
            guarded = choice.role == AlertButton::Role::guarded;
        } else {
            button = new Button(choice.text, choose);
        }
        button->setEnabled(choice.enabled);
        buttonRow->addWidget(button);
    }
    // With a guarded choice the focus rests on the sheet and not on a button. Otherwise it goes to
    // the default button, or to cancel if that one is missing or disabled.
    if (guarded)
        focusContent();
    else if (Button* first = confirm && confirm->isEnabled() ? confirm : cancel)
        first->setFocus();
}

void showAlert(QWidget* parent, const UiText& title, const UiText& message, const std::vector<AlertButton>& buttons) {
    auto* alert = new Alert(parent, title, message, buttons);
    // The alert is a child of the window, so it would outlive a smaller widget that asked for it.
    // Where `parent` is the window, ownership already covers this.
    if (parent && !parent->isWindow())
        QObject::connect(parent, &QObject::destroyed, alert, &QObject::deleteLater);
    alert->present();
}

void presentWhile(QWidget* host, const Sources& sources, Condition shown, std::function<Sheet*()> make) {
    // The key is the same string whenever the condition holds, so a notification that leaves it
    // true does not replace the sheet.
    const auto key = [shown = std::move(shown)] { return shown() ? std::optional<std::string>("") : std::nullopt; };
    presentFor(host, sources, key, std::move(make));
}

// The key is read anew at each notification, whichever source sent it, so sources that change
// together cause one replacement at most if the key changes once.
void presentFor(QWidget* host, const Sources& sources, std::function<std::optional<std::string>()> key,
                std::function<Sheet*()> make) {
    auto* presenter = new SheetPresenter(host, std::move(key), std::move(make));
    for (const Observable* source : sources)
        source->onChange(presenter, [presenter] { presenter->refresh(); });
    // The host may not be in its window yet.
    QMetaObject::invokeMethod(presenter, &SheetPresenter::refresh, Qt::QueuedConnection);
}

Popover::Popover(QWidget* anchor, int width) : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    roundCorners(this);
    // The click that closes the popover is not passed on, or a click on its anchor would open it
    // again.
    setAttribute(Qt::WA_NoMouseReplay);
    setFixedWidth(width);
    // A popup gives the keys back by itself, but one made a window of its own, to take typing, does not.
    handKeysBackWhenHidden(this);
}

void Popover::present() {
    // A reader hears it as a dialog named for what it is: what the control that opened it is called, unless it
    // says more itself. An interface made before it was a popover is made again.
    static const bool installed = (QAccessible::installFactory(popoverAccessible), true);
    (void)installed;
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(this);
        made && made->role() != QAccessible::Dialog)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    if (accessibleName().isEmpty())
        setAccessibleName(QAccessible::queryAccessibleInterface(parentWidget())->text(QAccessible::Name));
    ensurePolished();
    place();
    show();
}

// Works in global coordinates, as a popup is a window although the anchor is its parent. The
// height is set first because the choice between below and above needs it. Centred on 500, a
// popover 300 wide would start at 350; if the window ends at 600, it moves to 600 - 6 - 300 = 294.
// The left and top edges of the screen win over the other limits.
void Popover::place() {
    constexpr int distance = 6;
    setFixedHeight(contentHeight(*this));
    const QWidget* anchor = parentWidget();
    const QRect from(anchor->mapToGlobal(QPoint()), anchor->size());
    const QRect room = anchor->screen()->availableGeometry();
    const int rightmost = std::min(room.right(), anchor->window()->geometry().right() - distance) - width();
    const bool fitsBelow = from.bottom() + distance + height() <= room.bottom();
    move(std::max(room.left(), std::min(from.center().x() - width() / 2, rightmost)),
         fitsBelow ? from.bottom() + distance : std::max(room.top(), from.top() - distance - height()));
}

bool Popover::event(QEvent* event) {
    // Content that grows can change the side as well as the height, so the whole placement is
    // worked out again.
    if (event->type() == QEvent::LayoutRequest)
        place();
    return QWidget::event(event);
}

void Popover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawPopup(painter, rect());
}

} // namespace orvane
