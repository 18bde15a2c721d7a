#pragma once

#include "app/providers/ProviderSettingsController.h"
#include "ui/kit/Label.h"
#include "ui/kit/Layouts.h"

namespace orvane {

// The foot of a settings page: one line, the retry while the settings could not be read, and then `controls`.
class NoticeBar : public QWidget {
public:
    explicit NoticeBar(ProviderSettingsController& settings, const LayoutItems& controls = {});

    // An empty text hides the bar.
    void showText(const UiText& text);

private:
    Label* text_;
};

} // namespace orvane
