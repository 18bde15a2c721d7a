#pragma once

#include "app/Observable.h"
#include "ui/kit/TextStyle.h"

#include <QWidget>

#include <functional>
#include <span>
#include <vector>

// Small things that any widget may need.
namespace orvane {

using Action = std::function<void()>;
using Condition = std::function<bool()>;
using Sources = std::vector<const Observable*>;

// Calls `refresh` now, and after each change of any source for as long as `owner` lives.
void observe(QObject* owner, const Sources& sources, const Action& refresh);

// Calls `handler` with each event that `target` is about to get; an event for which it returns true goes no further.
void onEvent(QObject* target, std::function<bool(QEvent&)> handler);

// For a control that can take the place of another under the pointer, such as the record button where 完成 was: a
// press that follows one on another control within a moment and at the same place, where that control is no longer
// shown, is the second click of a hurried double click on what was there before, and goes nowhere. The keyboard works
// at once.
void refuseClicksMeantForAnother(QWidget* widget);

// A tooltip that shows `text` as it is, whatever markup it holds.
void setTip(QWidget* widget, const UiText& text);
QString plainTip(const UiText& text);
// For Qt's buttons, check boxes and menus, which would take "&" for a mnemonic.
QString withoutMnemonic(const UiText& text);

// Takes the focus from `widget` or what is in it, and gives the control that had it. Call it before hiding or deleting
// a widget: Qt would hand the focus to the next control, and typing would go there.
QWidget* releaseFocus(QWidget* widget);
// Like setEnabled(), but a widget that loses the focus by being disabled gets it back when it is enabled.
void setEnabledKeepingFocus(QWidget* widget, bool enabled);

// Where the focus is in `from`, or was taken from it by setEnabledKeepingFocus() and waits for it, gives it to `to`,
// which takes its place.
void handFocus(QWidget* from, QWidget* to);

// Like setVisible(), but safe for a widget that has no parent yet, which Qt would show as a window.
void setShown(QWidget* widget, bool shown);
// Like setShown(), but where the focus is in `widget`, or was taken from it by setEnabledKeepingFocus(), it goes to the
// nearest control around it in reading order; where that one is disabled with setEnabledKeepingFocus() for now, it
// takes the focus when it is enabled again. Where `widget` is shown again while the focus is still on that control, as
// an offer is once the question that it asked is cancelled, the focus comes back to where it was in `widget`.
void setShownKeepingFocus(QWidget* widget, bool shown);
// Shows `chosen` alone of `widgets` (none of them where it is null), each through setShownKeepingFocus(). The one that
// comes is shown before the others go, so that a focus in them can move to it.
void showOnlyKeepingFocus(std::span<QWidget* const> widgets, const QWidget* chosen);

// For a window of its own over another, as a file dialog or a popover that takes typing: where no window manager
// hands the keys back when it goes, the window below would take them without the focus, so it is made active again.
void handKeysBackWhenHidden(QWidget* window);

// Gives `window` the commands that serve every window (退出, 关闭), found among the actions of `from`: Qt holds the
// shortcuts of a window under a sheet, and drops those of a menu bar whose window is closed.
void takeCommandsOfEveryWindow(QWidget& window, const QWidget& from);

// Cuts the corners of a window that paints itself with drawPopup(). Call it once, before the window is shown.
void roundCorners(QWidget* popup);

} // namespace orvane
