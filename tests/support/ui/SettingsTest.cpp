/*
 * Drives the settings window by the texts it shows, and checks form pages for rows that take up
 * room without content. The journeys open the window through the main window's menu, and each
 * later step looks it up again among the application's top-level widgets, so no pointer to it is
 * kept here.
 */
#include "support/ui/SettingsTest.h"

#include "ui/kit/Form.h"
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

// The custom provider has another name on the summary page than on the others, so the page must
// have been opened first.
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

namespace {

// A control shows itself; a plain row that holds others, what it holds.
bool showsSomething(const QWidget& row) {
    // The pointers are equal for a plain QWidget and also for a subclass without Q_OBJECT; such a
    // row is judged by its visible descendants. Any other class counts as showing something, even
    // a label with an empty text.
    return row.metaObject() != &QWidget::staticMetaObject ||
           std::ranges::any_of(row.findChildren<QWidget*>(), &QWidget::isVisible);
}

} // namespace

// The page must be on the screen: `isVisible` is false for everything in a hidden window, and the
// result would then be empty whatever the rows hold.
std::vector<std::string> emptyRows(QWidget& page) {
    std::vector<std::string> empty;
    // FormSection has no meta-object of its own.
    for (const auto* widget : page.findChildren<QWidget*>()) {
        const auto* section = dynamic_cast<const FormSection*>(widget);
        if (!section || !section->isVisible())
            continue;
        // The section is its title, the panel of its rows and its footer.
        const QLayoutItem* part = section->layout()->itemAt(1);
        if (!part || !part->widget() || !part->widget()->layout())
            continue;
        const auto* title = qobject_cast<const QLabel*>(section->layout()->itemAt(0)->widget());
        const QLayout& rows = *part->widget()->layout();
        // The number is the place in the layout, from 0 and with hidden rows counted: if the first
        // row is hidden and the second is blank, the second is reported as "#1".
        for (int index = 0; index < rows.count(); ++index)
            if (const QWidget* row = rows.itemAt(index)->widget(); row && row->isVisible() && !showsSomething(*row))
                empty.push_back(fmt::format("{} #{}", title ? title->text().toStdString() : "", index));
    }
    return empty;
}

} // namespace orvane::test
