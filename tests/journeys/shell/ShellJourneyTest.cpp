#include "app/desktop/SingleInstance.h"
#include "platform/process/ChildProcess.h"
#include "support/ui/WindowTest.h"
#include "ui/shell/RecordingDetail.h"

#include <QMenuBar>

#include <csignal>

namespace orvane::test {
namespace {

using testing::ElementsAre;

class ShellJourney : public WindowTest {
protected:
    std::unique_ptr<ChildProcess> startProgram(const std::string& argument = "") {
        const ProcessOptions options{.environment = {{"XDG_DATA_HOME", app.services.libraryFolder.parent_path()}}};
        return std::make_unique<ChildProcess>(std::vector<std::string>{ORVANE_BIN_DIR "/orvane", argument}, options);
    }

    static std::optional<int> exitOf(const ChildProcess& program) {
        return waitUntil([&] { return program.exitStatus().has_value(); }) ? program.exitStatus() : std::nullopt;
    }
};

TEST_F(ShellJourney, ASecondLaunchRaisesTheWindowHandsOverItsLinkAndExits) {
    launch();
    std::vector<std::string> links;
    window().workbench().openLink = [&](std::string link) { links.push_back(link); };
    const auto instance = SingleInstance::claimOrHandOver(app.services.libraryFolder, {});
    ASSERT_TRUE(instance);
    instance->listen([&](const std::string& link) { application->activate(link); });

    window().showMinimized();
    EXPECT_EQ(exitOf(*startProgram()), 0);
    EXPECT_FALSE(window().isMinimized());
    EXPECT_EQ(exitOf(*startProgram("orvane://open?id=1&t=12")), 0);
    EXPECT_THAT(links, ElementsAre("orvane://open?id=1&t=12"));
    EXPECT_TRUE(SingleInstance::claimOrHandOver(app.home / "another library", {}));
}

TEST_F(ShellJourney, TheProgramEndsCleanlyOnSigterm) {
    const auto program = startProgram();
    ASSERT_TRUE(waitUntil([&] { return exists(app.services.libraryFolder / "library.sqlite"); }));
    EXPECT_FALSE(SingleInstance::claimOrHandOver(app.services.libraryFolder, {}));
    program->signal(SIGTERM);
    EXPECT_EQ(exitOf(*program), 0);
    EXPECT_TRUE(SingleInstance::claimOrHandOver(app.services.libraryFolder, {}));
}

TEST_F(ShellJourney, ClosingTheWindowQuitsOnceTheWorkAllowsIt) {
    launch();
    auto importing = app->activity.hold(&ActivityFacts::isImporting);
    press("Ctrl+W");
    EXPECT_TRUE(shows(window(), "现在退出会取消这次导入"));
    screenshot(window(), "quit");
    click(window(), "继续导入");
    EXPECT_TRUE(window().isVisible());
    importing.reset();

    auto transcribing = app->activity.hold(&ActivityFacts::realtimeBusy);
    window().close();
    settle();
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(quitsApproved, 0);
    transcribing.reset();
    EXPECT_TRUE(waitUntil([&] { return quitsApproved > 0; }));
}

TEST_F(ShellJourney, TheEditMenuActsOnTheFocusedField) {
    launch();
    fill(window(), "搜索录音与转写", "周会");
    for (const char* command : {"全选", "剪切", "粘贴", "粘贴"})
        chooseCommand(window(), command);
    EXPECT_EQ(app->browser.query(), "周会周会");
    chooseCommand(window(), "关于 Orvane");
    EXPECT_TRUE(shows(window(), "版本 "));
    screenshot(window(), "about");
}

TEST_F(ShellJourney, CommandsAndTabsTakeTheirPlacesWhateverTheOrderOfInstalling) {
    app.launch();
    const Uuid first = app.addRecording("甲");
    const Uuid second = app.addRecording("乙");
    WorkbenchView view(app->context, app->recordingActions, [](Workbench& workbench) {
        workbench.commands.add(Command::cancelExport, "d", [] {});
        workbench.commands.add(Command::summarize, "b", [] {});
        workbench.commands.add(Command::exportMarkdown, "c", [] {});
        workbench.commands.add(Command::generateTitle, "a", [] {});
        for (const DetailTab tab : {DetailTab::summary, DetailTab::transcript})
            workbench.tabs[tab] = [tab](RecordingDetail& detail) {
                return new QLabel(UiText(fmt::format("{}的{}", detail.item()->recording.title, rawValue(tab))));
            };
    });
    showWindow(view);

    std::string bar;
    for (const QAction* menu : view.findChild<QMenuBar*>()->actions())
        if (menu->text() == "纪要")
            for (const QAction* action : menu->menu()->actions())
                bar += action->isSeparator() ? "|" : action->text().toStdString();
    EXPECT_EQ(bar, "ab|cd");

    app->browser.select(first);
    EXPECT_TRUE(shows(view, "甲的转写"));
    press("Ctrl+2");
    EXPECT_TRUE(shows(view, "甲的纪要"));
    EXPECT_TRUE(hides(view, "甲的转写"));
    screenshot(view, "tabs");
    app->browser.select(second);
    click(view, "转写");
    EXPECT_TRUE(shows(view, "乙的转写"));
    EXPECT_TRUE(hides(view, "甲的"));
}

} // namespace
} // namespace orvane::test
