#include "support/ui/SettingsTest.h"

#include "ui/settings/SettingsWindow.h"

#include <QApplication>

namespace orvane::test {

void SettingsTest::openSettings(SettingsPage page) {
    chooseCommand(window(), "设置…");
    showWindow(settings());
    click(find(settings(), "设置页面"), rawValue(page));
    EXPECT_EQ(app->settings.page(), page);
}

QWidget& SettingsTest::settings() {
    for (QWidget* candidate : QApplication::topLevelWidgets())
        if (dynamic_cast<SettingsWindow*>(candidate))
            return *candidate;
    throw std::runtime_error("the settings window has not been opened");
}

void SettingsTest::enterProvider(const std::string& address, const std::string& key, const std::string& model) {
    pick(settings(), "服务商",
         app->settings.page() == SettingsPage::summary ? "自定义 (OpenAI 兼容)" : "自定义 Whisper");
    fill(settings(), "服务地址", address);
    fill(settings(), "模型 ID", model);
    fill(settings(), "API Key", key);
}

void SettingsTest::saveSettings() {
    click(settings(), "保存");
    EXPECT_TRUE(shows(settings(), "配置已保存"));
}

} // namespace orvane::test
