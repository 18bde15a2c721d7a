/*
 * Ties a masked text field and an eye button to the secret that the settings controller is
 * editing. Typed text goes straight to the controller, and refresh writes the controller's text
 * back, so the widget keeps no copy of its own besides what the field displays. Whether the key is
 * readable is recorded in the field's echo mode, which setRevealed changes.
 */
#include "ui/providers/ProviderSecretField.h"

#include "ui/kit/Layouts.h"
#include "ui/providers/ProviderTexts.h"

#include <QFocusEvent>

namespace orvane {

ProviderSecretField::ProviderSecretField(ProviderSettingsController& settings) : settings_(settings) {
    field_ = new TextField("API Key", [this](const std::string& text) { settings_.setEditingSecret(text); });
    const Action toggle = [this] {
        setRevealed(field_->echoMode() == QLineEdit::Password);
        // Hiding on loss of focus needs the field to have it first. Without this, a key revealed
        // by a click could stay readable after the user moves on.
        field_->setFocus(Qt::MouseFocusReason);
    };
    eye_ = new IconButton("eye", {}, toggle, 28, 14);
    eye_->tone(tone::secondaryInk);
    setLayout(row(6, {grow(field_), eye_}));
    setRevealed(false);

    connect(&settings, &ProviderSettingsController::visibilityReset, this, [this] { setRevealed(false); });
    onEvent(field_, [this](const QEvent& event) {
        // A popup, such as the field's context menu, borrows the focus for a moment and does not
        // count as leaving.
        if (event.type() == QEvent::FocusOut && static_cast<const QFocusEvent&>(event).reason() != Qt::PopupFocusReason)
            setRevealed(false);
        return false;
    });
    observe(this, {&settings}, [this] { refresh(); });
}

void ProviderSecretField::setRevealed(bool revealed) {
    field_->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    // An input method must not learn the key, shown or not.
    field_->setInputMethodHints(field_->inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    eye_->symbol(revealed ? "eye.slash" : "eye");
    eye_->setName(revealed ? "隐藏 API Key" : "显示 API Key");
}

void ProviderSecretField::refresh() {
    field_->setValue(settings_.editingSecret());
    // Without a draft the last placeholder stays.
    if (const ProviderDraft* draft = settings_.currentDraft())
        field_->setPlaceholderText(UiText(secretPrompt(*draft, settings_.providers().saved())));
}

} // namespace orvane
