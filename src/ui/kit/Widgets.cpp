#include "ui/kit/Widgets.h"

#include "base/Enum.h"
#include "ui/kit/Painting.h"
#include "ui/kit/ReadingOrder.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPointer>
#include <QTextDocument>
#include <QVariant>

namespace orvane {
namespace {

class EventHandler : public QObject {
public:
    EventHandler(QObject* target, std::function<bool(QEvent&)> handler)
        : QObject(target), handler_(std::move(handler)) {
        target->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override { return handler_(*event); }

private:
    std::function<bool(QEvent&)> handler_;
};

constexpr auto lostFocusProperty = "lostFocus";
// Longer than the slowest second click of a double click, and shorter than it takes to read what appeared.
constexpr quint64 strayClickMilliseconds = 1000;
constexpr double strayClickDistance = 8;

bool isPress(const QEvent& event) {
    return isOneOf(event.type(), QEvent::MouseButtonPress, QEvent::MouseButtonDblClick);
}

// The last two presses of the mouse in the application, with the widgets that got them.
class PressHistory : public QObject {
public:
    struct Press {
        QPointer<QObject> target;
        QPointF place;
        quint64 time = 0;
    };

    static PressHistory& instance() {
        static QPointer<PressHistory> history;
        if (!history) {
            history = new PressHistory;
            history->setParent(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(history);
        }
        return *history;
    }

    // The one before the press that is being delivered.
    const Press& earlier() const { return earlier_; }

    bool eventFilter(QObject* target, QEvent* event) override {
        // A press that a widget leaves to its parents comes here again, with its time.
        if (isPress(*event) && target->isWidgetType()) {
            const auto& press = static_cast<const QMouseEvent&>(*event);
            if (press.timestamp() != latest_.time)
                earlier_ = std::exchange(latest_, Press{target, press.globalPosition(), press.timestamp()});
        }
        return false;
    }

private:
    Press earlier_;
    Press latest_;
};

bool isMeantForAnother(const QWidget& widget, const QMouseEvent& press) {
    const PressHistory::Press& before = PressHistory::instance().earlier();
    // What was there has gone from sight, and this took its place.
    const auto* target = qobject_cast<const QWidget*>(before.target.data());
    const bool replaced = target && !target->isVisible() && target != &widget && !widget.isAncestorOf(target);
    return replaced && press.timestamp() - before.time < strayClickMilliseconds &&
           QLineF(before.place, press.globalPosition()).length() < strayClickDistance;
}

// Kept by a widget that setShownKeepingFocus() hid while the focus was in it, for as long as the neighbour that took
// the focus has it untouched: no key, no click, and no other control given the focus since. Shown again meanwhile, as
// an offer is once the question that it asked is cancelled, the widget takes the focus back.
class HandedFocus : public QObject {
public:
    HandedFocus(QWidget* widget, QWidget* from, QWidget* to) : QObject(widget), from_(from), to_(to) {
        setObjectName(name);
        to->installEventFilter(this);
    }

    static HandedFocus* of(QWidget& widget) {
        return dynamic_cast<HandedFocus*>(widget.findChild<QObject*>(name, Qt::FindDirectChildrenOnly));
    }

    static void forget(QWidget& widget) { delete of(widget); }

    static void giveBack(QWidget& widget) {
        HandedFocus* handed = of(widget);
        if (!handed)
            return;
        if (handed->untouched() && handed->from_->isVisible())
            handed->from_->setFocus(Qt::OtherFocusReason);
        delete handed;
    }

    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        const bool leftForAnother =
            type == QEvent::FocusOut &&
            !isOneOf(static_cast<QFocusEvent*>(event)->reason(), Qt::ActiveWindowFocusReason, Qt::PopupFocusReason);
        if (isOneOf(type, QEvent::KeyPress, QEvent::MouseButtonPress, QEvent::InputMethod) || leftForAnother)
            touched_ = true;
        return false;
    }

private:
    static constexpr auto name = "handedFocus";

    bool untouched() const { return !touched_ && from_ && to_ && to_->window()->focusWidget() == to_; }

    QPointer<QWidget> from_;
    QPointer<QWidget> to_;
    bool touched_ = false;
};

} // namespace

void observe(QObject* owner, const Sources& sources, const Action& refresh) {
    for (const Observable* source : sources)
        source->onChange(owner, refresh);
    refresh();
}

void onEvent(QObject* target, std::function<bool(QEvent&)> handler) {
    new EventHandler(target, std::move(handler));
}

void refuseClicksMeantForAnother(QWidget* widget) {
    PressHistory::instance();
    auto refused = std::make_shared<bool>(false);
    onEvent(widget, [widget, refused](QEvent& event) {
        if (isPress(event))
            return *refused = isMeantForAnother(*widget, static_cast<const QMouseEvent&>(event));
        if (event.type() == QEvent::MouseButtonRelease)
            return std::exchange(*refused, false);
        return false;
    });
}

QString plainTip(const UiText& text) {
    constexpr int longestUnwrapped = 48; // Qt wraps only rich text.
    if (!Qt::mightBeRichText(text) && text.size() <= longestUnwrapped)
        return text;
    return "<p style='white-space:pre-wrap'>" + text.toHtmlEscaped() + "</p>";
}

void setTip(QWidget* widget, const UiText& text) {
    if (const QString tip = plainTip(text); tip != widget->toolTip())
        widget->setToolTip(tip);
}

QString withoutMnemonic(const UiText& text) {
    return QString(text).replace('&', "&&");
}

QWidget* releaseFocus(QWidget* widget) {
    QWidget* focused = widget->window()->focusWidget();
    if (!widget->isAncestorOf(focused))
        return nullptr;
    // With no focus at all, Qt would pick a control when the window is next activated.
    widget->window()->setFocus();
    return focused;
}

void setEnabledKeepingFocus(QWidget* widget, bool enabled) {
    if (enabled != widget->testAttribute(Qt::WA_ForceDisabled))
        return;
    if (!enabled)
        widget->setProperty(lostFocusProperty, QVariant::fromValue(QPointer(releaseFocus(widget))));
    widget->setEnabled(enabled);
    const auto lost = widget->property(lostFocusProperty).value<QPointer<QWidget>>();
    if (enabled && lost && widget->window()->focusWidget() == widget->window())
        lost->setFocus();
}

namespace {

// The focus that setEnabledKeepingFocus() took from `widget`, or from a control in it, while nothing has taken it
// since. It no longer waits there, so that the control does not take it back when it is enabled again.
QWidget* takeParkedFocus(const QWidget& widget) {
    if (widget.window()->focusWidget() != widget.window())
        return nullptr;
    QList<QWidget*> holders = widget.findChildren<QWidget*>();
    holders.prepend(const_cast<QWidget*>(&widget));
    for (QWidget* holder : holders) {
        const auto lost = holder->property(lostFocusProperty).value<QPointer<QWidget>>();
        if (lost && (lost == &widget || widget.isAncestorOf(lost))) {
            holder->setProperty(lostFocusProperty, {});
            return lost.data();
        }
    }
    return nullptr;
}

// Gives `control` the focus. Disabled for a while, as a form is while it is saved, it takes the focus when it is
// enabled again, and meanwhile the window holds it.
void giveFocus(QWidget* control) {
    QWidget* window = control->window();
    QWidget* disabled = nullptr;
    for (QWidget* above = control; above && above != window; above = above->parentWidget())
        if (above->testAttribute(Qt::WA_ForceDisabled))
            disabled = above;
    if (!disabled)
        return control->setFocus(Qt::OtherFocusReason);
    if (window->focusWidget() != window)
        window->setFocus();
    if (!disabled->property(lostFocusProperty).value<QPointer<QWidget>>())
        disabled->setProperty(lostFocusProperty, QVariant::fromValue(QPointer(control)));
}

} // namespace

void handFocus(QWidget* from, QWidget* to) {
    if (!takeParkedFocus(*from) && !from->isAncestorOf(from->window()->focusWidget()))
        return;
    giveFocus(to);
}

void setShown(QWidget* widget, bool shown) {
    if (!shown || widget->parentWidget())
        widget->setVisible(shown);
    else
        widget->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
}

void showOnlyKeepingFocus(std::span<QWidget* const> widgets, const QWidget* chosen) {
    for (const bool shown : {true, false})
        for (QWidget* widget : widgets)
            if ((widget == chosen) == shown)
                setShownKeepingFocus(widget, shown);
}

void setShownKeepingFocus(QWidget* widget, bool shown) {
    if (shown) {
        setShown(widget, true);
        return HandedFocus::giveBack(*widget);
    }
    QWidget* window = widget->window();
    QWidget* focused = window->focusWidget();
    const bool holds = focused && (focused == widget || widget->isAncestorOf(focused));
    if (!widget->isVisible())
        return setShown(widget, false);
    QWidget* const lost = takeParkedFocus(*widget);
    if (!(lost || holds))
        return setShown(widget, false);
    widget->setProperty(lostFocusProperty, {});
    const auto neighbours = neighboursInReadingOrder(*widget);
    releaseFocus(widget);
    setShown(widget, false);
    if (neighbours.empty())
        return;
    QWidget* neighbour = neighbours.front();
    HandedFocus::forget(*widget);
    new HandedFocus(widget, holds ? focused : lost, neighbour);
    giveFocus(neighbour);
}

void takeCommandsOfEveryWindow(QWidget& window, const QWidget& from) {
    for (QAction* action : from.findChildren<QAction*>())
        if (action->shortcutContext() == Qt::ApplicationShortcut)
            window.addAction(action);
}

void handKeysBackWhenHidden(QWidget* window) {
    // Hiding takes the keys from the window before it is told that it is hidden, so only keys that went to another of
    // the program's windows count as gone. A popup, as the completions of a field, holds them only for the window that
    // it opened over, and may still do so when the window goes: Return there closes the window before the popup.
    const auto keysElsewhere = [] {
        const QWidget* active = QApplication::activeWindow();
        return active && active->windowType() != Qt::Popup;
    };
    auto heldKeys = std::make_shared<bool>(false);
    onEvent(window, [window, heldKeys, keysElsewhere](QEvent& event) {
        const auto type = event.type();
        if (type == QEvent::WindowActivate || (type == QEvent::WindowDeactivate && keysElsewhere()))
            *heldKeys = type == QEvent::WindowActivate;
        QWidget* below = window->parentWidget();
        if (type == QEvent::Hide && !event.spontaneous() && std::exchange(*heldKeys, false) && below &&
            !keysElsewhere())
            below->window()->activateWindow();
        return false;
    });
}

void roundCorners(QWidget* popup) {
    // X11 may have no compositor, and translucent corners would then be black.
    if (QGuiApplication::platformName() != "xcb") {
        popup->setAttribute(Qt::WA_TranslucentBackground);
        return;
    }
    const Action cut = [popup] {
        QPainterPath outline;
        outline.addRoundedRect(popup->rect(), popupRadius - 1, popupRadius - 1);
        popup->setMask(outline.toFillPolygon().toPolygon());
    };
    onEvent(popup, [cut](QEvent& event) {
        if (event.type() == QEvent::Resize || event.type() == QEvent::Show)
            cut();
        return false;
    });
}

} // namespace orvane
