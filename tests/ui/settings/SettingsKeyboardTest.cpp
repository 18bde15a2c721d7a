/*
 * Drives the settings window by keyboard and reads it through the accessibility interface, as a
 * screen reader would. One test checks the roles and states of the sidebar's tabs, the other the
 * order in which Tab visits a page and where the focus goes after saving.
 */
#include "support/ui/AccessibleWalk.h"
#include "support/ui/SettingsTest.h"

namespace orvane::test {
namespace {

class SettingsKeyboardTest : public SettingsTest {};

TEST_F(SettingsKeyboardTest, TheSidebarListsPagesAndTheShownOneIsSelected) {
    launch();
    chooseCommand(window(), "设置…");
    // The window opens on the tab of the page that it shows.
    EXPECT_TRUE(waitUntil([&] { return focusedName() == rawValue(SettingsPage::general); })) << focusedName();
    // Moves to a page other than the one the window opened on, so the selection checked below must
    // have followed the change.
    openSettings(SettingsPage::transcription);
    for (const SettingsPage page : {SettingsPage::general, SettingsPage::transcription, SettingsPage::agent}) {
        QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(&find(settings(), rawValue(page)));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->role(), QAccessible::PageTab) << rawValue(page);
        EXPECT_EQ(entry->text(QAccessible::Name).toStdString(), rawValue(page));
        EXPECT_EQ(entry->state().selected, page == SettingsPage::transcription) << rawValue(page);
        // Selection is the one state that marks the shown page; a checkable tab would be announced
        // as a second, competing state.
        EXPECT_FALSE(entry->state().checkable);
        EXPECT_FALSE(entry->state().checked);
    }
    QAccessibleInterface* sidebar = QAccessible::queryAccessibleInterface(&find(settings(), "设置页面"));
    EXPECT_EQ(sidebar->role(), QAccessible::PageTabList);
}

TEST_F(SettingsKeyboardTest, TabReadsThePageBeforeItsBarAndSavingHandsTheFocusBack) {
    launch();
    openSettings(SettingsPage::transcription);
    find(settings(), "本机").setFocus();
    // Changes the setting, which brings up the bar with 还原 and 保存.
    press("Space");
    std::vector<std::string> stops;
    // Walks until the focus comes round to the page's tab in the sidebar. The limit of 30 stops
    // ends the loop if it never gets there, and the comparison below then fails.
    for (press("Tab"); focusedName() != rawValue(SettingsPage::transcription) && stops.size() < 30; press("Tab"))
        stops.push_back(focusedName());
    ASSERT_EQ(stops, (std::vector<std::string>{"默认模型", "识别语言", "管理本机模型…", "还原", "保存"}));

    // Saving takes the bar away; the focus goes back to the control that changed what was saved.
    press("Shift+Tab");
    ASSERT_EQ(focusedName(), "保存");
    press("Space");
    EXPECT_TRUE(waitUntil([&] { return !findNow(settings(), "保存"); }));
    EXPECT_TRUE(waitUntil([&] { return focusedName() == "本机"; })) << focusedName();
    press("Tab");
    EXPECT_EQ(focusedName(), "默认模型");
}

} // namespace
} // namespace orvane::test
