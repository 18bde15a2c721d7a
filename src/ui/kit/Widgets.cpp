#include "ui/kit/Widgets.h"

#include "ui/kit/Painting.h"

#include <QEvent>
#include <QGuiApplication>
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

} // namespace

void observe(QObject* owner, const Sources& sources, const Action& refresh) {
    for (const Observable* source : sources)
        source->onChange(owner, refresh);
    refresh();
}

void onEvent(QObject* target, std::function<bool(QEvent&)> handler) {
    new EventHandler(target, std::move(handler));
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

void setShown(QWidget* widget, bool shown) {
    if (!shown || widget->parentWidget())
        widget->setVisible(shown);
    else
        widget->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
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
