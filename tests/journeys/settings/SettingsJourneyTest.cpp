/*
 * Drives the settings window through a running application and checks both what the pages show and
 * what ends up stored. Each test launches, opens a page, acts through the visible controls, then
 * compares the text on screen with the preferences, the provider store or the keyring. A second
 * launch within a test stands for a restart, so whatever is checked after it must have come from
 * storage. Several tests break the storage on purpose, by SQL, by a folder in the way or by a
 * missing keyring, then repair it and expect the same page to recover.
 */
#include "app/speakers/SpeakerRequests.h"
#include "local/library/LocalLibrary.h"
#include "local/providers/ProviderSettingsStore.h"
#include "platform/database/DatabaseQueue.h"
#include "support/local/TestProviderSettings.h"
#include "support/platform/PrivateKeyring.h"
#include "support/ui/SettingsTest.h"
#include "ui/kit/Kit.h"

namespace orvane::test {
namespace {

using testing::HasSubstr;
using testing::Not;

class SettingsJourney : public SettingsTest {
protected:
    // Writes to the library's database directly, past the application's own stores, so a test can
    // leave rows as no page would. It needs a launched application, whose session owns the
    // library.
    void execute(std::string_view sql) {
        app->session.library()->database().write([&](SQLiteDatabase& database) { database.execute(sql); });
    }
    // Reads what the control displays, which can differ from what was just asked for; the
    // preferences have to be checked separately.
    UiText picked(const UiText& name) { return find<QComboBox>(settings(), name).currentText(); }
};

// No section of a page has a row that shows nothing, such as a note with nothing to say.
TEST_F(SettingsJourney, NoPageHasAnEmptyRow) {
    launch();
    for (const auto page : allCases<SettingsPage>()) {
        openSettings(page);
        EXPECT_THAT(emptyRows(settings()), testing::IsEmpty()) << rawValue(page);
    }
    screenshot(settings(), "settings-agent-rows");
}

TEST_F(SettingsJourney, EveryPageIsListedOnceItsFeatureIsThere) {
    launch();
    auto& sections = window().workbench().settings.sections;
    // The sections are registered out of display order on purpose: "second" goes in before
    // "first", yet the page must show "first" above it. The order on screen therefore cannot come
    // from the order of registration.
    for (const auto& [place, title] : {std::pair{SettingsSection::voiceprints, "second"},
                                       {SettingsSection::speakerSeparation, "first"},
                                       {SettingsSection::speechModels, "speech side"},
                                       {SettingsSection::speakerModel, "speaker side"},
                                       {SettingsSection::agentSharing, "agents"}})
        sections[place] = [title] { return new FormSection(title); };

    window().workbench().openSettingsAt(SettingsPage::local);
    EXPECT_EQ(visibleText(find(settings(), "设置页面")),
              "通用\n录音\n转写与整理\n实时转写\n录后转写\n说话人\n纪要与标题\n管理\n本机模型\n隐私与数据\nAgent 接入");
    EXPECT_TRUE(shows(settings(), "first\nsecond"));

    // Asked for while the settings are being read again.
    app->settings.reload();
    window().workbench().openSettingsAt(SettingsPage::models);
    EXPECT_TRUE(shows(settings(), "speech side"));
    click(find<SegmentedControl>(settings(), "模型类型"), "说话人");
    EXPECT_TRUE(shows(settings(), "speaker side"));
    // This reads the text once without waiting, so it comes after the speaker side is known to be
    // shown.
    EXPECT_THAT(visibleText(settings()), Not(HasSubstr("speech side")));

    openSettings(SettingsPage::general);
    press("Down");
    EXPECT_EQ(app->settings.page(), SettingsPage::recording);
}

TEST_F(SettingsJourney, WithoutTheSpeakerModuleTheModelsPageSaysWhy) {
    // Set before the launch, because the hook has to be in place when the application opens. The
    // lambda spells out its return type since a body that only throws would otherwise be deduced
    // as returning void.
    beforeOpening = [this] {
        app->speakerRequests.setBundle([]() -> SpeakerBundle { throw Error(SpeakerError::invalidModel); });
    };
    launch();
    window().workbench().openSettingsAt(SettingsPage::models);
    click(find<SegmentedControl>(settings(), "模型类型"), "说话人");
    EXPECT_TRUE(shows(settings(), "说话人识别"));
    EXPECT_TRUE(shows(settings(), "本地说话人模块未就绪"));
}

TEST_F(SettingsJourney, ThePagesAtBothSizesAndInBothSchemes) {
    launch();
    window().workbench().settings.hostedService = {"https://hosted.example", {}};
    openSettings(SettingsPage::general);
    EXPECT_TRUE(shows(settings(), "本机保存已启用"));
    click(settings(), "深色");
    EXPECT_TRUE(theme().palette().isDark());
    click(settings(), "跟随系统");
    // Holds only where the system's own scheme is light during the run.
    EXPECT_FALSE(theme().palette().isDark());

    for (const auto page : allCases<SettingsPage>()) {
        // A page without an entry in the page list is passed over, so this test does not prove
        // that any page is listed.
        if (!findNow(find(settings(), "设置页面"), rawValue(page)))
            continue;
        openSettings(page);
        settings().resize(840, 620);
        screenshot(settings(), fmt::format("settings-{}", int(page)));
        // The width check below runs at this smallest size only, where content is likeliest to be
        // cut off.
        settings().resize(settings().minimumSize());
        screenshot(settings(), fmt::format("settings-{}-small", int(page)));
        // Only an area that cannot scroll sideways cuts off what is wider than it.
        for (const QScrollArea* area : settings().findChildren<QScrollArea*>())
            if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
                EXPECT_LE(area->widget()->width(), area->viewport()->width()) << rawValue(page) << " is cut off";
    }
}

TEST_F(SettingsJourney, TheRecordingDefaultsSurviveARestart) {
    launch();
    openSettings(SettingsPage::recording);
    EXPECT_TRUE(shows(settings(), "未设默认模型 · 可在本机转写"));
    // No provider has been set up in this test, so the cloud choice cannot be picked.
    EXPECT_ANY_THROW(pick(settings(), "默认方式", "云端实时转写"));
    {
        // While a capture is about to start, the pick goes through but the control keeps its old
        // value. The hold ends with this block, so the picks after it take effect.
        const auto capturing = app->activity.hold(&ActivityFacts::captureStartPending);
        pick(settings(), "默认方式", "仅录音");
        EXPECT_EQ(picked("默认方式"), "本机实时转写");
    }
    pick(settings(), "长时间安静后自动停止", "从不");
    pick(settings(), "默认方式", "录后转写");
    EXPECT_TRUE(shows(settings(), "录音结束后手动转写"));

    launch();
    openSettings(SettingsPage::recording);
    EXPECT_EQ(picked("长时间安静后自动停止"), "从不");
    // "Never" is stored as 0 minutes, so 0 means no automatic stop rather than an immediate one.
    EXPECT_EQ(app->preferences.quietStopMinutes(), 0);
    EXPECT_EQ(picked("默认方式"), "录后转写");
    click(settings(), "录后转写设置");
    EXPECT_TRUE(shows(settings(), "音频仅在本机处理，无需 API Key。"));
}

TEST_F(SettingsJourney, LeavingEditsAsksFirstAndEveryDismissalIsACancel) {
    launch();
    openSettings(SettingsPage::summary);
    enterProvider("https://models.example/v1", "");
    click(settings(), "通用");
    // The key was left empty, so the draft cannot be saved and only discarding or cancelling
    // remains.
    EXPECT_FALSE(find(openSheet(), "保存").isEnabled());
    screenshot(settings(), "settings-unsaved");
    press("Esc");
    // QWidget::close returns false when the window refuses to close; the attempt brings up the
    // question again, which the next line dismisses.
    EXPECT_FALSE(settings().close());
    openSheet().close();
    settle();
    chooseCommand(window(), "退出");
    click(openSheet(), "取消");
    EXPECT_TRUE(app->settings.dirty() && settings().isVisible());
    EXPECT_EQ(quitsApproved, 0);

    click(settings(), "通用");
    // Discarding also completes the move that was asked for, so the general page comes up.
    click(openSheet(), "不保存");
    EXPECT_TRUE(shows(settings(), "外观"));

    // The window goes on without the main one, and takes the program with it.
    const PrivateKeyring keyring;
    openSettings(SettingsPage::summary);
    window().close();
    enterProvider("https://models.example/v1", "sk-typed");
    // The main window is already closed, but the settings with unsaved edits keep the program
    // alive until they are dealt with.
    EXPECT_EQ(quitsApproved, 0);
    press("Ctrl+W");
    click(openSheet(), "保存");
    EXPECT_TRUE(waitUntil([&] { return !settings().isVisible() && quitsApproved > 0; }));
    EXPECT_EQ(keyring.itemCount(), 1u);
}

TEST_F(SettingsJourney, AKeyLeftByAStoppedSaveIsLocatedAndCleanedUp) {
    const PrivateKeyring keyring;
    launch();
    ProviderSettingsStore& store = *app->providers.store();
    const auto fields = compatibleFields(ProviderPurpose::summary);
    const auto saved = saveProvider(store, fields, "old");
    // The save stops after the new key is added, so the keyring holds two items, "old" and "new",
    // while the settings still refer to the old one.
    EXPECT_ANY_THROW(
        store.save(draftOf(store, fields, CredentialEdit::replace("new")), {}, ProviderSaveFault::afterAdd));
    // Clears the backend of every credential, so neither key can be traced to its keyring: two are
    // unlocated after the next launch.
    execute("UPDATE provider_credentials SET backend=NULL");

    launch();
    openSettings(SettingsPage::privacy);
    EXPECT_TRUE(shows(settings(), "凭据清理待处理"));
    screenshot(settings(), "settings-housekeeping");
    click(settings(), "定位原钥匙串");
    openSheet();
    screenshot(settings(), "settings-keyrings");
    press("Esc");
    EXPECT_TRUE(shows(settings(), "来源选择已取消"));
    // Each round locates one key, so the unlocated count goes from 2 to 1 and then to 0.
    for (const std::size_t left : {1, 0}) {
        click(settings(), "定位原钥匙串");
        pick(openSheet(), "钥匙串", "Login");
        click(openSheet(), "选择");
        ASSERT_TRUE(
            waitUntil([&] { return app->providers.canWrite() && app->providers.saved().unlocated.size() == left; }));
    }
    // Locating deletes nothing; only the cleanup below removes the unused key, and the saved
    // configuration stays as it was.
    EXPECT_EQ(keyring.itemCount(), 2u);
    click(settings(), "重试清理未使用的凭据");
    EXPECT_TRUE(hides(settings(), "需要处理"));
    EXPECT_EQ(keyring.itemCount(), 1u);
    EXPECT_EQ(app->providers.saved()[ProviderPurpose::summary], saved);
}

TEST_F(SettingsJourney, ASavedKeyIsNotCalledSavedWhileNoKeyringAnswers) {
    {
        // This keyring ends with the block while the saved settings remain, so the next launch
        // knows of a key that it cannot read.
        const PrivateKeyring keyring;
        launch();
        openSettings(SettingsPage::summary);
        enterProvider("https://models.example/v1", "sk-saved");
        press("Return");
        ASSERT_TRUE(shows(settings(), "配置已保存"));
    }
    launch();
    openSettings(SettingsPage::summary);
    EXPECT_TRUE(shows(settings(), "系统钥匙串不可用，未能读取 API Key"));
    EXPECT_TRUE(hides(settings(), "已保存，留空保留"));
    EXPECT_TRUE(hides(settings(), "已配置"));
    screenshot(settings(), "settings-no-keyring");

    const PrivateKeyring keyring;
    launch();
    openSettings(SettingsPage::summary);
    EXPECT_TRUE(shows(settings(), "已保存，留空保留"));
}

TEST_F(SettingsJourney, SettingsThatCannotBeReadOfferARetry) {
    launch();
    // Changing the revision alone makes the stored settings unreadable; subtracting the same 1
    // later restores the row exactly, so the retry finds the original.
    execute("UPDATE provider_settings SET revision=revision+1");
    openSettings(SettingsPage::summary);
    EXPECT_TRUE(shows(settings(), "设置无法读取，本地文件未修改"));
    EXPECT_FALSE(find<QLineEdit>(settings(), "API Key").isEnabled());

    execute("UPDATE provider_settings SET revision=revision-1");
    click(settings(), "重新读取设置");
    fill(settings(), "API Key", "typed");
    EXPECT_TRUE(shows(settings(), "尚未保存"));
}

TEST_F(SettingsJourney, AChoiceThatCannotBeSavedShowsWhatIsStored) {
    // Puts a folder with something in it where the settings file belongs, so that no save can
    // succeed.
    makeFolders(app.services.settingsFile / "in the way");
    launch();
    openSettings(SettingsPage::local);
    // Refers to a widget of this run, so it must not be used after the launch at the end of the
    // test.
    const auto& allowed = find<QAbstractButton>(settings(), "允许登记声纹");
    EXPECT_FALSE(allowed.isChecked());
    click(settings(), "允许登记声纹");
    EXPECT_TRUE(shows(window(), "设置未能保存，已显示保存的值"));
    EXPECT_TRUE(shows(settings(), "设置未能保存，已显示保存的值"));
    EXPECT_FALSE(allowed.isChecked());
    EXPECT_FALSE(app->preferences.voiceprintEnabled());
    screenshot(settings(), "settings-unsaved");

    // Removes the folder with its contents, so the next change can write the file and clear the
    // warning in both windows.
    std::filesystem::remove_all(app.services.settingsFile);
    click(settings(), "允许登记声纹");
    EXPECT_TRUE(waitUntil([&] { return exists(app.services.settingsFile); }));
    EXPECT_TRUE(hides(settings(), "设置未能保存"));
    EXPECT_TRUE(hides(window(), "设置未能保存"));
    EXPECT_TRUE(allowed.isChecked());
    launch();
    EXPECT_TRUE(app->preferences.voiceprintEnabled());
}

} // namespace
} // namespace orvane::test
