#pragma once

#include "ui/kit/Button.h"
#include "ui/kit/Layouts.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>

namespace orvane {

// A dialog on a window, which deletes itself when it ends. Nothing waits for it.
class Sheet : public QDialog {
public:
    // Without a `height`, the height follows the content. Give it a layout, usually with sheetPadding.
    Sheet(QWidget* parent, int width, int height = 0);

    // Unless it has an accessible name, the sheet takes that of its shown sheetTitle().
    void present();
    // Ends the sheet without cancelling: after a confirmation, or because its state has gone.
    void dismiss();
    // Called when the user backs out: Esc, the close box, or the cancel button.
    void onCancel(Action action) { onCancel_ = std::move(action); }
    // While false, backing out does nothing.
    void setDismissible(bool dismissible) { dismissible_ = dismissible; }
    // Esc presses `button` while it is enabled, also while the sheet cannot be dismissed, in place of backing out.
    void pressOnEscape(QAbstractButton* button) { escapeButton_ = button; }

    Button* cancelButton(const UiText& text = "取消");
    // Prominent, and pressed by Return. It does not end the sheet.
    Button* defaultButton(const UiText& text, Action action);
    // Gives the focus to the sheet itself, where Return still presses the default button and Space presses nothing.
    // For a sheet whose default button sends what may be billed: Space, which presses the focused button, is also
    // the player's key.
    void focusContent();

    void reject() override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab goes in the order that the sheet is read, whatever the order in which its controls were made.
    bool focusNextPrevChild(bool next) override;

private:
    void nameAfterTitle();
    void takeCommandsOfEveryWindow();
    void fitHeight();

    Action onCancel_;
    QPointer<QAbstractButton> escapeButton_;
    bool followsContent_;
    bool dismissible_ = true;
    bool ended_ = false;
};

inline constexpr QMargins sheetPadding = padding(24);

// The heading of a sheet.
QWidget* sheetTitle(const UiText& title, const UiText& detail = {});

struct AlertButton {
    // `guarded` is a normal button whose action may be billed or lose work under way: Return and a click press it,
    // but the focus starts on the alert itself (Sheet::focusContent()), so that Space presses nothing.
    enum class Role { normal, cancel, destructive, guarded };

    UiText text;
    Role role = Role::normal;
    Action action;
    bool enabled = true;
};

// A question. Every button ends it and then acts; Esc and the close box stand for the cancel button.
// Return presses the first normal button; where there is none it cancels, so that it never destroys anything.
class Alert : public Sheet {
public:
    Alert(QWidget* parent, const UiText& title, const UiText& message, const std::vector<AlertButton>& buttons);
};

// The alert goes with `parent`, so its actions may use that view.
void showAlert(QWidget* parent, const UiText& title, const UiText& message, const std::vector<AlertButton>& buttons);

// Keeps a sheet up while `shown` holds, for as long as `host` lives. `make` builds it, and its buttons and onCancel()
// are to make `shown` false. One that the user has ended does not come back until `shown` has been false.
void presentWhile(QWidget* host, const Sources& sources, Condition shown, std::function<Sheet*()> make);
// The same for a request with an identity: another key replaces the sheet.
void presentFor(QWidget* host, const Sources& sources, std::function<std::optional<std::string>()> key,
                std::function<Sheet*()> make);

// A panel that hangs from a control and deletes itself on Esc, a click elsewhere, or close().
class Popover : public QWidget {
public:
    // The height follows the layout that it is given.
    Popover(QWidget* anchor, int width);

    // Unless it has an accessible name, the popover takes that of its anchor.
    void present();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
};

} // namespace orvane
