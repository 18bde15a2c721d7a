/*
 * Drives the widgets of this process as a user would: it finds controls by their shown text or
 * accessible name, sends them clicks, keys and text, and reads back what is visible. Searches go
 * through visibleWidgets(), which puts the popup or sheet on top first, so that its controls win
 * over those of the same name beneath. Input ends with settle(), which runs the pending events and
 * keeps some window active, because keys go to whatever has the focus. Actions throw when their
 * target is missing or disabled, while checks such as shows() wait and return a result for the
 * test to assert.
 */
#include "support/ui/Driving.h"

#include "platform/files/Places.h"
#include "ui/kit/Label.h"
#include "ui/kit/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>

namespace orvane::test {
namespace {

void require(bool condition, const QString& failure) {
    if (!condition)
        throw std::runtime_error(failure.toStdString());
}

// Qt writes a literal ampersand doubled in buttons and menus: "Cut && Paste" is compared as "Cut &
// Paste". A single one is kept.
QString plain(QString text) {
    return text.replace("&&", "&");
}

// The first matching type decides. An empty line edit gives its placeholder, so it can be found by
// that; a filled one gives what is displayed, which for a password is the mask. Other widgets give
// an empty text.
QString shownText(const QWidget* widget) {
    if (const auto* label = dynamic_cast<const Label*>(widget))
        return label->text();
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return plain(button->text());
    if (const auto* field = qobject_cast<const QLineEdit*>(widget))
        return field->text().isEmpty() ? field->placeholderText() : field->displayText();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->currentText();
    if (const auto* editor = qobject_cast<const QPlainTextEdit*>(widget))
        return editor->toPlainText();
    if (const auto* text = qobject_cast<const QTextEdit*>(widget))
        return text->toPlainText();
    return {};
}

// What lies on top comes first.
QList<QWidget*> visibleWidgets(QWidget& root) {
    // A popup comes before a sheet, as a menu may be opened from within one.
    const QWidget* top = QApplication::activePopupWidget() ?: QApplication::activeModalWidget();
    QList<QWidget*> above;
    QList<QWidget*> below;
    // Dialogs and menus that are children of the root are found too; the root itself is not among
    // the results.
    for (QWidget* widget : root.findChildren<QWidget*>())
        if (widget->isVisible())
            (widget->window() == top ? above : below).append(widget);
    return above + below;
}

// Searches again on each try, as the control may appear or be rebuilt meanwhile. One that is there
// but stays disabled ends in the same error as one that is missing.
template <class Widget>
Widget& findEnabled(QWidget& root, const UiText& name) {
    Widget* widget = nullptr;
    settle();
    if (!waitUntil([&] { return (widget = findNow<Widget>(root, name)) && widget->isEnabled(); }))
        throwNotFound(root, name);
    return *widget;
}

// The wait ends on a popup that is a QMenu, which is what the static cast relies on. The open list
// of a combo box does not pass.
QMenu& openMenu() {
    require(waitUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }), "no menu is open");
    return *static_cast<QMenu*>(QApplication::activePopupWidget());
}

QAction* findAction(const QWidget& menu, const QString& entry) {
    for (QAction* action : menu.actions()) {
        if (action->menu()) {
            // A menu may fill or update itself when it is about to show, so it is told so before
            // its entries are searched, though it never opens.
            Q_EMIT action->menu()->aboutToShow();
            if (QAction* inner = findAction(*action->menu(), entry))
                return inner;
        }
        // The titles in a menu bar are not commands and are passed over. Of an entry with several
        // lines the first counts: "Open\nRecent file" is found as "Open".
        if (!action->isSeparator() && !qobject_cast<const QMenuBar*>(&menu) &&
            plain(action->text()).section('\n', 0, 0) == entry)
            return action;
    }
    return nullptr;
}

// A popup takes the keys before the window with the focus does: its own focus widget if it has
// one, else the popup itself. Without a popup it is the focus widget, else the active window.
QWidget& keyboardTarget() {
    settle();
    QWidget* popup = QApplication::activePopupWidget();
    QWidget* target = popup ? popup->focusWidget() ?: popup : QApplication::focusWidget() ?: QApplication::activeWindow();
    require(target, "no window is active");
    return *target;
}

// grab() draws a window without the other windows above it, so these are painted on afterwards.
QPixmap picture(QWidget& window) {
    QPixmap result = window.grab();
    QPainter painter(&result);
    for (QWidget* above : window.findChildren<QWidget*>()) {
        if (!above->isWindow() || !above->isVisible())
            continue;
        QPoint corner = window.mapFromGlobal(above->mapToGlobal(QPoint()));
        if (above->isModal()) {
            painter.fillRect(window.rect(), QColor(90, 90, 90, 90));
            // A sheet is centred wherever it really lies: one of 400 by 200 in a window of 800 by
            // 600 is drawn at 200, 200.
            corner = window.rect().center() - above->rect().center();
        }
        painter.drawPixmap(corner, above->grab());
    }
    return result;
}

} // namespace

void showWindow(QWidget& window) {
    window.show();
    window.activateWindow();
    require(waitUntil([&] { return window.isActiveWindow(); }), "the window did not become active");
}

// Handling an event may post others, hence several turns.
void settle() {
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::processEvents();
        // processEvents() leaves deferred deletions alone, so closed widgets would stay and still
        // be found without this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Without a window manager nothing gives the keyboard back when a sheet or a menu closes.
        if (QApplication::activePopupWidget() ||
            (QApplication::activeWindow() && QApplication::activeWindow()->isVisible()))
            continue;
        // Tooltips must not take the keyboard, and while a sheet is open it is activated in place
        // of the windows that it blocks.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && window->windowType() != Qt::ToolTip)
                (QApplication::activeModalWidget() ?: window)->activateWindow();
    }
}

// The whole text or accessible name has to match, unlike in shows(), which looks for a part.
std::vector<QWidget*> findAll(QWidget& root, const UiText& name) {
    const QString& wanted = name;
    std::vector<QWidget*> found;
    for (QWidget* widget : visibleWidgets(root))
        if (shownText(widget) == wanted || widget->accessibleName() == wanted)
            found.push_back(widget);
    return found;
}

void throwNotFound(QWidget& root, const UiText& name) {
    throw std::runtime_error("no usable control is named " + name.toStdString() + " among:\n" + visibleText(root));
}

std::string visibleText(QWidget& root) {
    QStringList texts;
    for (const QWidget* widget : visibleWidgets(root))
        texts << shownText(widget);
    texts.removeAll(QString());
    return texts.join('\n').toStdString();
}

// Looks for a part of the joined texts, so "Save" is also met by "Save as". The wait gives late
// updates time to arrive.
testing::AssertionResult shows(QWidget& root, const UiText& text) {
    return testing::AssertionResult(waitUntil([&] { return visibleText(root).contains(text.toStdString()); }))
           << "the window shows:\n"
           << visibleText(root);
}

testing::AssertionResult hides(QWidget& root, const UiText& text) {
    return testing::AssertionResult(waitUntil([&] { return !visibleText(root).contains(text.toStdString()); }))
           << "the window shows:\n"
           << visibleText(root);
}

// The click lands half a height from the left edge: in a control of 200 by 20 at 10, 10. In one
// that is narrower than high it lands in the middle.
void click(QWidget& root, const UiText& name) {
    auto& button = findEnabled<QAbstractButton>(root, name);
    // A check box takes clicks only on its box and its text.
    clickAt(button, {std::min(button.width(), button.height()) / 2, button.height() / 2});
}

void clickAt(QWidget& widget, QPoint position, Qt::KeyboardModifiers modifiers) {
    QTest::mouseClick(&widget, Qt::LeftButton, modifiers, position);
    settle();
}

void rightClickAt(QWidget& widget, QPoint position) {
    QTest::mouseClick(&widget, Qt::RightButton, {}, position);
    // QTest sends the bare mouse events; the context menu event, which the platform would add, has
    // to be sent by hand.
    QContextMenuEvent event(QContextMenuEvent::Mouse, position, widget.mapToGlobal(position));
    QCoreApplication::sendEvent(&widget, &event);
    settle();
}

// Sends the first combination of the sequence, such as "Ctrl+S"; further ones are ignored.
void press(const char* keys) {
    const QKeyCombination combination = QKeySequence(keys)[0];
    const QPointer target = &keyboardTarget();
    QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
    settle();
}

// Falls back to the "text" property, so a button without an accessible name goes by its caption. A
// widget with neither gives an empty name.
std::string focusName() {
    const QWidget* widget = QApplication::focusWidget();
    if (!widget)
        return "";
    const QString name = widget->accessibleName();
    return (name.isEmpty() ? widget->property("text").toString() : name).toStdString();
}

testing::AssertionResult focusComesTo(const std::string& name) {
    if (waitUntil([&] { return focusName() == name; }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the focus is on " << focusName() << ", not on " << name;
}

// Looks before it presses, so no key is sent when the focus is there already. The limit ends the
// round when the name never comes up.
testing::AssertionResult tabTo(const UiText& name) {
    constexpr int mostPresses = 40;
    for (int presses = 0; presses < mostPresses; ++presses) {
        if (focusName() == QString(name).toStdString())
            return testing::AssertionSuccess();
        press("Tab");
    }
    return testing::AssertionFailure() << "Tab does not reach " << QString(name).toStdString() << "; it ends on "
                                       << focusName();
}

// The text arrives in one piece, as from an input method, so it needs no key for its characters;
// the widget sees no key events.
void typeText(const UiText& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(&keyboardTarget(), &event);
    settle();
}

void fill(QWidget& root, const UiText& name, const UiText& text) {
    QLineEdit* line = nullptr;
    QPlainTextEdit* lines = nullptr;
    settle();
    if (!waitUntil([&] {
            line = findNow<QLineEdit>(root, name);
            // A line edit of that name is preferred to an editor of several lines.
            lines = line ? nullptr : findNow<QPlainTextEdit>(root, name);
            return line ? line->isEnabled() : lines && lines->isEnabled();
        }))
        throwNotFound(root, name);
    QWidget& field = line ? static_cast<QWidget&>(*line) : *lines;
    field.activateWindow();
    field.setFocus();
    // With everything selected, what is typed next replaces the old text.
    line ? line->selectAll() : lines->selectAll();
    // An empty commit would leave the selection standing, so clearing the field takes a key.
    if (text.isEmpty())
        press("Backspace");
    else
        typeText(text);
}

void pick(QWidget& root, const UiText& name, const UiText& option) {
    auto& combo = findEnabled<QComboBox>(root, name);
    const int index = combo.findText(option);
    require(combo.model()->index(index, 0).flags().testFlag(Qt::ItemIsEnabled), "cannot pick " + option);
    combo.setCurrentIndex(index);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so
    // code that listens to it is told here.
    Q_EMIT combo.activated(index);
    settle();
}

// Disabled entries stand in parentheses: "(Paste)".
std::vector<std::string> menuEntries() {
    std::vector<std::string> entries;
    for (const QAction* action : openMenu().actions())
        if (const auto text = plain(action->text()).toStdString(); !action->isSeparator())
            entries.push_back(action->isEnabled() ? text : "(" + text + ")");
    return entries;
}

void choose(const UiText& entry) {
    QMenu& menu = openMenu();
    QAction* action = findAction(menu, entry);
    require(action && action->isEnabled(), "cannot choose " + entry);
    // The menu closes first, so that a sheet opened by the action does not come up beneath it. The
    // action is triggered before settle(), whose deferred deletions could take it away with its
    // menu.
    menu.close();
    action->trigger();
    settle();
}

// Returns a disabled command too, so that a test can look at its state.
QAction& menuCommand(QWidget& window, const UiText& entry) {
    settle();
    const auto* bar = window.findChild<QMenuBar*>();
    QAction* action = bar ? findAction(*bar, entry) : nullptr;
    require(action, "no command is named " + entry);
    return *action;
}

void chooseCommand(QWidget& window, const UiText& entry) {
    // Each try looks the command up anew, which tells the menus again that they are about to show
    // and lets them update what is enabled.
    require(waitUntil([&] { return menuCommand(window, entry).isEnabled(); }), entry + " stays disabled");
    menuCommand(window, entry).trigger();
    settle();
}

QWidget& openSheet() {
    require(waitUntil([] { return QApplication::activeModalWidget(); }), "no sheet is open");
    return *QApplication::activeModalWidget();
}

// Both colour schemes are applied and drawn even when no folder is set; then nothing is saved.
// With one, the name "main" gives main-light.png and main-dark.png.
void screenshot(QWidget& window, const std::string& name) {
    const auto folder = places::environment("ORVANE_SCREENSHOTS");
    // A copy, as the theme changes below; it supplies the contrast for both pictures and is put
    // back at the end.
    const WorkbenchPalette palette = theme().palette();
    const bool reduceMotion = theme().reduceMotion();
    for (const auto& [scheme, suffix] : {std::pair{ColorScheme::light, "light"}, {ColorScheme::dark, "dark"}}) {
        theme().apply({scheme, palette.increasedContrast}, reduceMotion);
        settle();
        const QPixmap pixmap = picture(window);
        if (folder && QDir().mkpath(UiText(folder)))
            pixmap.save(UiText(fmt::format("{}/{}-{}.png", *folder, name, suffix)));
    }
    theme().apply(palette, reduceMotion);
}

} // namespace orvane::test
