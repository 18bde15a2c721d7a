#include "base/Json.h"
#include "support/app/TestUpdates.h"
#include "support/ui/SettingsTest.h"
#include "ui/kit/Kit.h"

#include <QAbstractButton>

namespace orvane::test {
namespace {

class UpdateSettingsJourney : public SettingsTest {
protected:
    QAbstractButton& automatic() { return find<QAbstractButton>(settings(), "自动检查更新"); }
    QAbstractButton& checkButton() { return find<QAbstractButton>(settings(), "检查更新"); }

    InstalledRelease release;
};

TEST_F(UpdateSettingsJourney, ABuildWithoutAnUpdateServiceSaysSoAndOffersNoCheck) {
    launch();
    EXPECT_FALSE(menuCommand(window(), "检查更新…").isEnabled());
    openSettings(SettingsPage::general);
    EXPECT_TRUE(shows(settings(), "软件更新"));
    EXPECT_TRUE(shows(settings(), "更新渠道"));
    EXPECT_TRUE(shows(settings(), "此版本尚未配置更新服务"));
    EXPECT_FALSE(automatic().isEnabled());
    EXPECT_FALSE(checkButton().isEnabled());
    screenshot(settings(), "updates-unconfigured");
}

TEST_F(UpdateSettingsJourney, AConfiguredBuildChecksFromTheSectionAndTheMenu) {
    updaterServices = release.services({}, release.info());
    launch();
    openSettings(SettingsPage::general);
    EXPECT_TRUE(shows(settings(), "官网下载版"));
    EXPECT_TRUE(checkButton().isEnabled());
    EXPECT_FALSE(automatic().isChecked());
    click(settings(), "自动检查更新");
    EXPECT_TRUE(waitUntil([&] { return updater->automaticChecks(); }));
    // Turning them on checks at once; the offer comes over the main window.
    EXPECT_TRUE(shows(window(), "有新版本可用"));
    screenshot(window(), "updates-offer");
    click(window(), "稍后");
    EXPECT_TRUE(waitUntil([&] { return checkButton().isEnabled() && automatic().isChecked(); }));
    screenshot(settings(), "updates-running");

    chooseCommand(window(), "检查更新…");
    EXPECT_TRUE(shows(window(), "有新版本可用"));
    EXPECT_FALSE(menuCommand(window(), "检查更新…").isEnabled());
    click(window(), "稍后");
    EXPECT_TRUE(waitUntil([&] { return menuCommand(window(), "检查更新…").isEnabled(); }));
    EXPECT_EQ(release.site.requestsFor("/feed"), 2);
    EXPECT_EQ(release.site.requestsFor("/release.tar"), 0);
}

// The file is readable at the start and in the way of every write after it: turning automatic checks off is said to
// have failed, in the main window and in the settings, and the switch shows what is stored until a later change is.
TEST_F(UpdateSettingsJourney, AnAutomaticChoiceThatCannotBeSavedShowsWhatIsStored) {
    const Path file = release.home / "updates.json";
    replaceFile(file, R"({"updates.automaticChecks":true})");
    updaterServices = release.services({}, release.info());
    launch();
    click(window(), "稍后");
    std::filesystem::remove(file);
    makeFolders(file / "in the way");
    openSettings(SettingsPage::general);
    EXPECT_TRUE(automatic().isChecked());
    click(settings(), "自动检查更新");
    EXPECT_TRUE(shows(window(), "设置未能保存，已显示保存的值"));
    EXPECT_TRUE(shows(settings(), "设置未能保存，已显示保存的值"));
    EXPECT_TRUE(automatic().isChecked());
    EXPECT_TRUE(updater->automaticChecks());
    // The checks go on as they were, with no new one for the choice that was not kept.
    settle();
    EXPECT_TRUE(updater->controller()->canCheck());
    screenshot(settings(), "updates-unsaved");
    screenshot(window(), "updates-unsaved-window");

    std::filesystem::remove_all(file);
    click(settings(), "自动检查更新");
    EXPECT_TRUE(hides(settings(), "设置未能保存"));
    EXPECT_TRUE(hides(window(), "设置未能保存"));
    EXPECT_FALSE(automatic().isChecked());

    // The next start finds them off, and checks nothing by itself.
    application.reset();
    updater.reset();
    updaterServices = release.services({}, release.info());
    launch();
    openSettings(SettingsPage::general);
    EXPECT_FALSE(automatic().isChecked());
    settle();
    EXPECT_TRUE(updater->controller()->canCheck());
}

} // namespace
} // namespace orvane::test
