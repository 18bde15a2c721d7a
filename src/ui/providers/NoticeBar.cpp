/*
 * Lays out a settings page's status line with its buttons, and offers to read the settings again
 * after a failed load.
 */
#include "ui/providers/NoticeBar.h"

#include "ui/kit/Button.h"
#include "ui/kit/Surfaces.h"

namespace orvane {

NoticeBar::NoticeBar(ProviderSettingsController& settings, const LayoutItems& controls) : text_(caption()) {
    auto* retry = new Button("重新读取设置", [&settings] { settings.retrySettingsLoad(); });
    auto* line = row(12, {grow(text_), retry}, padding(22, 14));
    // Keeps the bar's height the same whether or not a button is visible.
    line->addStrut(controlHeight);
    for (const LayoutItem& control : controls)
        append(line, control);
    setLayout(column(0, {divider(), line}));
    observe(this, {&settings}, [retry, &settings] { retry->setVisible(settings.providers().loadFailed()); });
}

void NoticeBar::showText(const UiText& text) {
    text_->setText(text);
    setShown(this, !text.isEmpty());
}

} // namespace orvane
