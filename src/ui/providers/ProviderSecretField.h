#pragma once

#include "app/providers/ProviderSettingsController.h"
#include "ui/kit/Button.h"
#include "ui/kit/Controls.h"

namespace orvane {

// Where the draft's new key is typed; it never shows a saved one. The text is dots unless the user asks to see it,
// and is dots again as soon as the focus leaves or the controller says so.
class ProviderSecretField : public QWidget {
public:
    explicit ProviderSecretField(ProviderSettingsController& settings);

private:
    void setRevealed(bool revealed);
    void refresh();

    ProviderSettingsController& settings_;
    TextField* field_;
    IconButton* eye_;
};

} // namespace orvane
