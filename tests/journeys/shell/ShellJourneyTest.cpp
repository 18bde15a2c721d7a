#include "app/desktop/SingleInstance.h"
#include "base/Error.h"
#include "base/ScopeExit.h"
#include "base/Uuid.h"
#include "platform/files/Places.h"
#include "platform/process/ChildProcess.h"
#include "support/platform/FailingDisk.h"
#include "support/ui/PrivateScreen.h"
#include "support/ui/WindowTest.h"
#include "ui/shell/RecordingDetail.h"

#include <QMenu>
#include <QMenuBar>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <thread>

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

const std::string version(places::bundleVersion());

// The name on which the running instance of a library listens, in every build.
sockaddr_un instanceAddress(const Path& libraryFolder) {
    sockaddr_un address{.sun_family = AF_UNIX};
    const auto library = Uuid::derivedFrom(std::filesystem::weakly_canonical(libraryFolder).native());
    fmt::format_to(address.sun_path + 1, "ai.zuro.orvane/{}/{}", geteuid(), library);
    return address;
}

const sockaddr* socketAddress(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

std::string received(const FileDescriptor& peer, std::size_t longest) {
    std::string message(longest, '\0');
    message.resize(std::size_t(std::max<ssize_t>(0, recv(peer.get(), message.data(), message.size(), 0))));
    return message;
}

// Sends what a build from before launches said their version sends when it is launched, and gives the answer.
std::string launchAsOlderBuild(const Path& libraryFolder, const std::string& link) {
    const FileDescriptor peer(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    const sockaddr_un address = instanceAddress(libraryFolder);
    const std::string message = "open " + link;
    if (connect(peer.get(), socketAddress(address), sizeof address) != 0 ||
        send(peer.get(), message.data(), message.size(), MSG_NOSIGNAL) < 0)
        return "gone";
    return received(peer, 16);
}

// A running build from before launches said their version: it takes `open` and a link, answers with one byte, and
// closes on anything else.
class OlderInstance {
public:
    explicit OlderInstance(const Path& libraryFolder) : socket_(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
        const sockaddr_un address = instanceAddress(libraryFolder);
        if (bind(socket_.get(), socketAddress(address), sizeof address) != 0 || ::listen(socket_.get(), 8) != 0)
            throwErrno("bind");
        serving_ = std::jthread([this] { serve(); });
    }
    ~OlderInstance() { shutdown(socket_.get(), SHUT_RDWR); }

    // The link of each launch that it took, and "refused" for each that it did not understand.
    std::vector<std::string> launches() {
        const std::scoped_lock lock(mutex_);
        return launches_;
    }

private:
    void serve() {
        for (;;) {
            const FileDescriptor peer(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer)
                return;
            const std::string message = received(peer, 8192);
            const bool known = message.starts_with("open ");
            if (known)
                send(peer.get(), "o", 1, MSG_NOSIGNAL);
            const std::scoped_lock lock(mutex_);
            launches_.push_back(known ? message.substr(5) : "refused");
        }
    }

    FileDescriptor socket_;
    std::mutex mutex_;
    std::vector<std::string> launches_;
    std::jthread serving_;
};

TEST_F(ShellJourney, ASecondLaunchRaisesTheWindowHandsOverItsLinkAndExits) {
    launch();
    std::vector<std::string> links;
    window().workbench().openLink = [&](std::string link) { links.push_back(link); };
    const auto instance = SingleInstance::claimOrHandOver(app.services.libraryFolder, {}, version).instance;
    ASSERT_TRUE(instance);
    instance->listen([&](const std::string& link) { application->activate(link); });

    window().showMinimized();
    EXPECT_EQ(exitOf(*startProgram()), 0);
    EXPECT_FALSE(window().isMinimized());
    EXPECT_EQ(exitOf(*startProgram("orvane://open?id=1&t=12")), 0);
    EXPECT_THAT(links, ElementsAre("orvane://open?id=1&t=12"));
    EXPECT_TRUE(SingleInstance::claimOrHandOver(app.home / "another library", {}, version).instance);

    // What a build from before versions sends when it is launched still opens its link here.
    std::string answer;
    std::jthread older([&] { answer = launchAsOlderBuild(app.services.libraryFolder, "orvane://open?id=2"); });
    EXPECT_TRUE(waitUntil([&] { return links.size() == 2; }));
    older.join();
    EXPECT_EQ(answer, "o");
    EXPECT_THAT(links, ElementsAre("orvane://open?id=1&t=12", "orvane://open?id=2"));
}

// A launch of another version than the one that runs says so in a window and leaves the running one as it was.
TEST_F(ShellJourney, ALaunchOfAnotherVersionSaysSoAndLeavesTheRunningOneAlone) {
    const PrivateScreen screen;
    const auto sayAndEnd = [&] {
        const auto program = screen.startProgram(app.services);
        screen.waitForWindows(*program, 1);
        screen.xdotool({"windowfocus", "--sync", screen.firstWindowOf(*program), "key", "Return"});
        return exitOf(*program);
    };
    {
        std::vector<std::string> links;
        const auto newer = SingleInstance::claimOrHandOver(app.services.libraryFolder, {}, version + ".1").instance;
        ASSERT_TRUE(newer);
        newer->listen([&](const std::string& link) { links.push_back(link); });
        EXPECT_EQ(sayAndEnd(), 1);
        EXPECT_THAT(links, testing::IsEmpty());
    }
    OlderInstance older(app.services.libraryFolder);
    EXPECT_EQ(sayAndEnd(), 1);
    const auto launches = older.launches();
    EXPECT_FALSE(launches.empty());
    EXPECT_THAT(launches, testing::Each("refused"));
}

// A launch whose library lies on a mount whose server is gone, and one whose running instance reads no launch, each say
// so in a window rather than end without a word.
TEST_F(ShellJourney, ALaunchSaysWhatDoesNotAnswer) {
    const PrivateScreen screen;
    // A process whose thread waits inside the mount ends only once the mount answers: `answer` lets it go.
    const auto sayAndEnd = [&](const std::map<std::string, std::optional<std::string>>& environment,
                               const std::string& shot, const std::function<void()>& answer) {
        const Path log = app.home / (shot + ".log");
        const auto program = screen.startProgram(app.services, environment, log);
        // Also where it never says so, or the program could not be ended.
        ScopeExit answered(answer);
        screen.waitForWindows(*program, 1);
        screen.screenshot(shot);
        screen.xdotool({"windowfocus", "--sync", screen.firstWindowOf(*program), "key", "Return"});
        EXPECT_TRUE(waitUntil([&] { return screen.windowsOf(*program).empty(); }));
        answered.reset();
        return std::pair(exitOf(*program), readFile(log));
    };
    {
        // The library's folder is a link to a folder on the mount that has not been looked up yet.
        const FailingDisk disk{app.home / "nas"};
        const auto library = disk.mount() / "Orvane";
        makeFolders(disk.backingOf(library));
        const auto dataHome = app.home / "nas-data";
        makeFolders(dataHome);
        std::filesystem::create_directory_symlink(library, dataHome / "Orvane");
        disk.holdCallsOn(library);
        const auto [status, log] = sayAndEnd({{"XDG_DATA_HOME", dataHome}}, "library-unanswered", [&] {
            EXPECT_GT(disk.heldCalls(), 0);
            disk.letCallsGo();
        });
        EXPECT_EQ(status, 1);
        EXPECT_THAT(log,
                    testing::HasSubstr("the library's folder " + (dataHome / "Orvane").native() + " does not answer"));
    }
    {
        // The data folder itself, which holds the library, is on the mount: the toolkit would look there for fonts.
        const FailingDisk disk{app.home / "nas-home"};
        makeFolders(disk.backingOf(disk.mount() / "Orvane"));
        disk.holdCallsOn(disk.mount());
        const auto [status, log] = sayAndEnd({{"XDG_DATA_HOME", disk.mount()}}, "data-folder-unanswered", [&] {
            EXPECT_GT(disk.heldCalls(), 0);
            disk.letCallsGo();
        });
        EXPECT_EQ(status, 1);
        EXPECT_THAT(
            log, testing::HasSubstr("the library's folder " + (disk.mount() / "Orvane").native() + " does not answer"));
    }
    const auto silent = SingleInstance::claimOrHandOver(app.services.libraryFolder, {}, version).instance;
    ASSERT_TRUE(silent);
    const auto [status, log] = sayAndEnd({}, "instance-unanswered", [] {});
    EXPECT_EQ(status, 1);
    EXPECT_THAT(log, testing::HasSubstr("the running instance does not answer"));
}

// A terminal's hangup reaches a program stopped in it as SIGHUP and SIGCONT; the log says which signal ended it and
// who sent it, as nothing on the screen does.
TEST_F(ShellJourney, TheProgramEndsCleanlyOnEachTerminationSignalAndLogsIt) {
    const TemporaryFolder logs{"log-"};
    for (const auto [number, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        const auto log = logs / fmt::format("{}.log", name);
        const ChildProcess program(
            {ORVANE_BIN_DIR "/orvane"},
            {.environment = {{"XDG_DATA_HOME", app.services.libraryFolder.parent_path()}}, .errorFile = log});
        ASSERT_TRUE(waitUntil([&] { return readFile(log).contains("agent share ready"); }));
        EXPECT_FALSE(SingleInstance::claimOrHandOver(app.services.libraryFolder, {}, version).instance);
        program.signal(SIGSTOP);
        program.signal(number);
        program.signal(SIGCONT);
        EXPECT_EQ(exitOf(program), 0);
        EXPECT_THAT(readFile(log), testing::HasSubstr(fmt::format("{} from process {}:", name, getpid())));
        EXPECT_TRUE(SingleInstance::claimOrHandOver(app.services.libraryFolder, {}, version).instance);
    }
}

// The sizes are the whole window's, whatever its frame takes, and a window shown again keeps the size it was given.
TEST_F(ShellJourney, TheWindowOpensAtItsSizeFrameIncludedAndKeepsTheUsersWhenShownAgain) {
    launch();
    const QSize frame = window().frameSize() - window().size();
    ASSERT_FALSE(frame.isEmpty()) << "this screen draws no frame";
    EXPECT_EQ(window().frameSize(), QSize(1180, 780));
    EXPECT_EQ(window().minimumSize() + frame, QSize(880, 600));

    // Closed while live text is still being written, it comes back at the next launch.
    window().resize(1000, 700);
    const auto transcribing = app->activity.hold(&ActivityFacts::realtimeBusy);
    window().close();
    settle();
    ASSERT_FALSE(window().isVisible());
    application->activate();
    settle();
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().size(), QSize(1000, 700));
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

// With a menu open, the menu bar holds the focus and every edit command listens for its key. A command that hands
// its key on to the list must act once, not receive the key back without end.
TEST_F(ShellJourney, AnEditKeyPressedWhileAMenuIsOpenActsOnce) {
    launch();
    app.addRecording("甲", tone(440, 3));
    app.addRecording("乙", tone(330, 3));
    clickRow("甲");
    const auto openMenu = [this](const char* keys) {
        list().setFocus();
        press(keys);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr;
    };
    for (const char* menu : {"Alt+E", "Alt+T"}) {
        ASSERT_TRUE(openMenu(menu)) << menu;
        press("Del");
        EXPECT_TRUE(waitUntil([&] { return app->recordingActions.recordingPrompt().has_value(); })) << menu;
        click(openSheet(), "取消");
        EXPECT_TRUE(waitUntil([&] { return !app->recordingActions.recordingPrompt(); }));
        EXPECT_EQ(rows().size(), 2U);
    }
    ASSERT_TRUE(openMenu("Alt+T"));
    press("Ctrl+A");
    EXPECT_EQ(list().selectionModel()->selectedRows().size(), 2);
    ASSERT_TRUE(openMenu("Alt+V"));
    press("Ctrl+C");
    EXPECT_TRUE(list().isVisible());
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
    // What no feature here laid out belongs to the window all the same, and goes with it.
    const Workbench& workbench = view.workbench();
    for (const QWidget* slot : std::initializer_list<const QWidget*>{
             workbench.sidebarWork, workbench.sidebarFooter, workbench.collapsedTools, workbench.toolbarActions,
             workbench.banners, workbench.pages, workbench.welcomeTiles, workbench.bottomBar, workbench.playerTools,
             workbench.liveTools, workbench.livePages})
        EXPECT_TRUE(view.isAncestorOf(slot));

    std::string bar;
    for (const QAction* menu : view.findChild<QMenuBar*>()->actions())
        if (menu->text() == "纪要(&M)")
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

TEST_F(ShellJourney, TheKeyboardOpensEveryMenuAndTabGoesThroughTheWindowInReadingOrder) {
    launch();
    app.addRecording("甲", tone(440, 3));
    clickRow("甲");
    // Tab passes over what is disabled, as the player's buttons are until the audio has been read.
    ASSERT_TRUE(waitUntil([&] {
        const QWidget* edit = findNow(window(), "编辑与裁剪音频");
        return edit && edit->isEnabled();
    }));
    list().setFocus();
    std::vector<std::string> chain;
    do {
        chain.push_back(focusName());
        press("Tab");
    } while (QApplication::focusWidget() != &list() && chain.size() < 60);
    const std::vector<std::string> expected{"所有录音",       "开始录音",      "折叠侧边栏",   "分享与导出",
                                            "更多录音操作",   "收藏录音",      "开始录后转写", "播放",
                                            "编辑与裁剪音频", "搜索录音与转写"};
    std::vector<std::string> met;
    std::ranges::copy_if(chain, std::back_inserter(met),
                         [&](const auto& name) { return std::ranges::find(expected, name) != expected.end(); });
    EXPECT_EQ(met, expected) << testing::PrintToString(chain);

    const auto menuOpened = [](const char* keys) {
        press(keys);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        std::string title = menu ? menu->title().toStdString() : "";
        if (menu)
            menu->close();
        settle();
        return title;
    };
    EXPECT_EQ(menuOpened("F10"), "文件(&F)");
    EXPECT_EQ(menuOpened("Alt+T"), "转写(&T)");
    EXPECT_EQ(menuOpened("Alt+M"), "纪要(&M)");

    chooseCommand(window(), "设置…");
    QWidget* settings = QApplication::activeWindow();
    ASSERT_TRUE(settings && settings != &window());
    press("Escape");
    EXPECT_TRUE(waitUntil([&] { return !settings->isVisible(); }));
}

} // namespace
} // namespace orvane::test
