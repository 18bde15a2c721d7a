#include "app/MainExecutor.h"
#include "base/ScopeExit.h"
#include "base/Text.h"
#include "local/library/LocalLibrary.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/app/ChooserPortal.h"
#include "support/base/ManualClock.h"
#include "support/platform/FailingDisk.h"
#include "support/ui/AccessibilityBus.h"
#include "support/ui/PrivateScreen.h"
#include "support/ui/WindowTest.h"
#include "ui/kit/FileChooser.h"

#include <QAbstractItemView>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>

#include <csignal>

namespace orvane::test {
namespace {

using testing::ElementsAre;

// A recording on `disk` whose opens and reads are held, as on a mount that answers lookups and listings only.
Path heldMeeting(const FailingDisk& disk) {
    const auto file = disk.mount() / "notes" / "meeting.wav";
    makeFolders(file.parent_path());
    writeSound(file, tone(440, 0.5));
    disk.holdCallsOn(file, "open read");
    return file;
}

// Presses `key` on `window` until `done`: where no window manager hands the keys on, a key may reach a window before
// it takes them.
auto keyPresser(const PrivateScreen& screen) {
    return [&screen](const std::string& window, const char* key, const std::function<bool()>& done) {
        return waitUntil([&] {
            screen.xdotool({"windowfocus", window, "key", key, "sleep", "0.2"});
            return done();
        });
    };
}

class LibraryJourney : public WindowTest {
protected:
    // The list shows them in this order.
    void launchWith(const std::vector<std::string>& titles) {
        launch();
        for (std::size_t index = titles.size(); index-- > 0;)
            app.addRecording(titles[index], tone(440, 0.4) + silence(0.2) + tone(330, 0.6, {48000, 1}, 0.2f));
        settle();
    }

    // A library that did not open keeps saying why in place of its list, also once the notice that said so is closed.
    void expectTheEmptyListSaysWhyOnceTheNoticeIsClosed() {
        ASSERT_TRUE(app->notice.text());
        const std::string cause = *app->notice.text();
        click(window(), "关闭提示");
        ASSERT_TRUE(waitUntil([&] { return !app->notice.text(); }));
        EXPECT_TRUE(shows(window(), cause));
        EXPECT_TRUE(hides(window(), "无录音"));
    }

    void chooseFromLibraryMenu(const UiText& entry) {
        click(window(), "筛选、排序与说话人库");
        choose(entry);
    }

    testing::AssertionResult rowsBecome(const std::vector<std::string>& titles) {
        return testing::AssertionResult(waitUntil([&] { return rows() == titles && !app.facts().isMutating; }))
               << testing::PrintToString(rows());
    }

    // Clicks the row of the file dialog's list that shows `name`, once it is there.
    static void clickListedFile(QWidget& dialog, const UiText& name, Qt::KeyboardModifiers modifiers = {}) {
        QAbstractItemView* view = nullptr;
        QModelIndex row;
        const bool listed = waitUntil([&] {
            for (QAbstractItemView* candidate : dialog.findChildren<QAbstractItemView*>()) {
                const QAbstractItemModel& model = *candidate->model();
                const auto found =
                    model.match(model.index(0, 0, candidate->rootIndex()), Qt::DisplayRole, name, 1, Qt::MatchExactly);
                if (candidate->isVisible() && !found.isEmpty()) {
                    view = candidate;
                    row = found.front();
                    return true;
                }
            }
            return false;
        });
        ASSERT_TRUE(listed) << name.toStdString() << " is not listed";
        view->scrollTo(row);
        clickAt(*view->viewport(), view->visualRect(row).center(), modifiers);
    }

    void drop(const std::vector<Path>& files) {
        QList<QUrl> urls;
        for (const Path& file : files)
            urls << QUrl::fromLocalFile(UiText(file.native()));
        QMimeData data;
        data.setUrls(urls);
        QWidget& zone = find(window(), "拖放录音");
        QDragEnterEvent enter({9, 9}, Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(&zone, &enter);
        EXPECT_TRUE(shows(window(), "松开以导入"));
        QDropEvent event({9, 9}, Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(&zone, &event);
        EXPECT_EQ(event.dropAction(), Qt::CopyAction);
    }
};

TEST_F(LibraryJourney, ImportsFromTheEmptyLibraryAndReportsTheCorruptFile) {
    launch();
    app.soundFile("周会");
    app.soundFile("访谈");
    replaceFile(app.home / "损坏.wav", "not audio");
    // Damage that only decoding meets.
    const auto damaged = FileDescriptor::open(encodeSound(app.home / "受损.flac", tone(440, 3)), O_RDWR);
    damaged.writeAt(std::string(400, 'x'), damaged.size() / 2);
    EXPECT_TRUE(shows(window(), "无录音"));
    screenshots("empty");

    // The third file waits, so that the window shows the run on its way.
    const Future<> thirdBegun, goOn;
    app->session.library()->faults().arm(ImportFault::afterJournal, [=, files = std::make_shared<int>()] {
        if (++*files == 3 && thirdBegun.resolve())
            goOn.get();
    });
    click(window(), "导入音频文件");
    auto& dialog = dynamic_cast<FileChooser&>(openSheet());
    dialog.setFolder(app.home.path());
    dialog.findChild<QLineEdit*>("fileNameEdit")->setText(R"("周会.wav" "受损.flac" "损坏.wav" "访谈.wav")");
    click(window(), "导入");
    EXPECT_TRUE(shows(window(), "2/4"));
    EXPECT_THAT(rows(), ElementsAre("周会"));
    screenshots("importing");
    goOn.resolve();

    EXPECT_TRUE(shows(window(), "已导入 2 条，2 个文件导入失败。原文件未修改。"));
    EXPECT_THAT(rows(), ElementsAre("访谈", "周会"));
    EXPECT_EQ(selectedTitle(), "周会");
    screenshots("imported");

    // The notice names the files, and why each failed.
    click(window(), "查看失败的文件");
    EXPECT_TRUE(shows(openSheet(), "2 个文件导入失败"));
    // With the folder of each, where the same name could stand in several.
    EXPECT_TRUE(shows(openSheet(), fmt::format("受损.flac\n{0}\n不是可读取的音频文件，或文件已损坏\n损坏.wav\n{0}",
                                               app.home.path().native())));
    screenshots("failures");
    click(openSheet(), "重新导入");
    EXPECT_TRUE(shows(window(), "已导入 0 条，2 个文件导入失败。原文件未修改。"));
    EXPECT_THAT(rows(), ElementsAre("访谈", "周会"));
    click(window(), "关闭提示");
    EXPECT_TRUE(hides(window(), "已导入"));
}

// However many files failed, the list of them shows each one whole: its name, its folder, which may take two lines, and
// the reason. A few fit; more scroll.
TEST_F(LibraryJourney, TheFailuresSheetShowsEachFileWhole) {
    launch();
    const auto folder = app.home / "从录音笔拷出来的文件，其中有些已经损坏，等待以后再整理与核对";
    makeFolders(folder);
    for (const auto& [count, scrolls] : {std::pair{1, false}, {3, false}, {9, true}}) {
        SCOPED_TRACE(count);
        std::vector<Path> files;
        for (int index = 1; index <= count; ++index) {
            files.push_back(folder / fmt::format("损坏 {}-{}.wav", count, index));
            replaceFile(files.back(), std::string(4000, 'Z'));
        }
        app->audioImport.importAudio(files);
        EXPECT_TRUE(shows(window(), fmt::format("已导入 0 条，{} 个文件导入失败。原文件未修改。", count)));
        click(window(), "查看失败的文件");
        auto& list = find<QScrollArea>(openSheet(), "导入失败的文件");
        settle();
        screenshots(fmt::format("failures-{}", count));
        EXPECT_EQ(list.verticalScrollBar()->isVisible(), scrolls);
        for (QWidget* row : list.widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            list.ensureWidgetVisible(row, 0, 0);
            EXPECT_TRUE(list.viewport()->rect().contains(QRect(row->mapTo(list.viewport(), QPoint()), row->size())))
                << row->accessibleName().toStdString();
        }
        click(openSheet(), "关闭");
        EXPECT_TRUE(waitUntil([&] { return !app->audioImport.showingFailures(); }));
    }
}

// The real program, on an X server of its own, with a file whose decoder would read on for a long time.
TEST_F(LibraryJourney, QuittingDuringAnImportEndsItAndLeavesNoProcess) {
    const auto file = writeLongWindedWav(app.home / "wrapped.wav", std::int64_t{512} << 20);
    const PrivateScreen screen;
    const auto program = screen.startProgram(app.services);
    screen.waitForWindows(*program, 1);
    const std::string main = screen.firstWindowOf(*program);
    // The shortcut does nothing until the library is open.
    ASSERT_TRUE(waitUntil([&] {
        screen.xdotool({"windowfocus", main, "key", "ctrl+shift+i", "sleep", "0.2"});
        return screen.windowsOf(*program).size() == 2;
    }));
    screen.xdotool({"windowfocus", "--sync", screen.windowsOf(*program).back()});
    screen.xdotool({"type", file.native()});
    screen.xdotool({"key", "Return"});
    // Its decoder holds a second descriptor of the staged copy.
    const auto staging = app.services.libraryFolder / "Staging";
    ASSERT_TRUE(waitUntil([&] {
        std::error_code gone;
        int copies = 0;
        for (const auto& staged : std::filesystem::directory_iterator(staging, gone))
            for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", program->id())))
                copies += std::filesystem::equivalent(entry, staged, gone);
        return copies >= 2;
    }));

    screen.xdotool({"windowfocus", "--sync", main, "key", "ctrl+q"});
    screen.waitForWindows(*program, 2);
    const auto answered = std::chrono::steady_clock::now();
    screen.xdotool({"key", "Return"}); // 取消导入并退出
    ASSERT_TRUE(waitUntil([&] { return program->exitStatus().has_value(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - answered, 10s);
    EXPECT_EQ(program->exitStatus(), 0);
    launch();
    EXPECT_TRUE(app->browser.items().empty());
    EXPECT_TRUE(std::filesystem::is_empty(staging));
}

// The real program, with a folder whose listing waits, as one on a network mount whose server is away does: the
// dialog opened on it still answers, the window behind it too, and the program quits while the folder is listed.
TEST_F(LibraryJourney, TheDialogAnswersWhileAFolderIsStillBeingListed) {
    // Typed by xdotool, which may drop a character that no key of the keyboard gives.
    const FailingDisk disk{app.home / "remote"};
    const auto folder = disk.mount() / "notes";
    makeFolders(folder);
    writeSound(folder / "meeting.wav", tone(440, 0.5));
    disk.holdListingsOf(folder);
    const PrivateScreen screen;
    const auto program = screen.startProgram(app.services);
    // The system keeps a process whose thread waits for the folder, killed or not, until the folder answers.
    const ScopeExit letGo([&] { disk.letListingsGo(); });
    screen.waitForWindows(*program, 1);
    const std::string main = screen.firstWindowOf(*program);
    const auto windows = [&] { return screen.windowsOf(*program); };
    const auto pressUntil = keyPresser(screen);
    // The shortcut does nothing until the library is open.
    ASSERT_TRUE(pressUntil(main, "ctrl+shift+i", [&] { return windows().size() == 2; }));
    screen.xdotool({"windowfocus", "--sync", windows().back()});
    screen.xdotool({"type", folder.native()});
    screen.xdotool({"key", "Return"});
    ASSERT_TRUE(waitUntil([&] { return disk.holdsListing(); }));
    screen.screenshot("dialog-held");

    ASSERT_TRUE(pressUntil(windows().back(), "Escape", [&] { return windows().size() == 1; }));
    ASSERT_TRUE(pressUntil(main, "ctrl+shift+i", [&] { return windows().size() == 2; }));
    ASSERT_TRUE(pressUntil(windows().back(), "Escape", [&] { return windows().size() == 1; }));
    EXPECT_TRUE(pressUntil(main, "ctrl+q", [&] { return windows().empty(); }));
    EXPECT_TRUE(disk.holdsListing());
    disk.letListingsGo();
    ASSERT_TRUE(waitUntil([&] { return program->exitStatus().has_value(); }));
    EXPECT_EQ(program->exitStatus(), 0);
}

// The real program, with a folder that holds its listing and so every lookup of a name in it not looked up before: a
// name typed into the import's chooser, and a file of that folder dropped on the memo sheet, leave the window
// answering while they are looked at, and nothing is imported once the user has closed what they were given to.
TEST_F(LibraryJourney, TheWindowAnswersWhileANameTypedOrDroppedIsLookedAt) {
    const FailingDisk disk{app.home / "remote"};
    const auto folder = disk.mount() / "notes";
    makeFolders(folder);
    // Made beside the mount, so that no lookup of their names has been answered before.
    writeSound(disk.backingOf(folder / "report.wav"), tone(440, 0.5));
    writeSound(disk.backingOf(folder / "memo.wav"), tone(440, 0.5));
    const auto memo = folder / "memo.wav";
    disk.holdListingsOf(folder);
    const PrivateScreen screen;
    const Path log = app.home / "orvane.log";
    const auto program = screen.startProgram(app.services, {}, log);
    const ScopeExit letGo([&] { disk.letListingsGo(); });
    screen.waitForWindows(*program, 1);
    const std::string main = screen.firstWindowOf(*program);
    const auto windows = [&] { return screen.windowsOf(*program); };
    const auto pressUntil = keyPresser(screen);
    ASSERT_TRUE(waitUntil([&] { return readFile(log).contains("library ready"); }));

    ASSERT_TRUE(pressUntil(main, "ctrl+shift+i", [&] { return windows().size() == 2; }));
    screen.xdotool({"windowfocus", "--sync", windows().back()});
    screen.xdotool({"type", folder.native()});
    screen.xdotool({"key", "Return"});
    ASSERT_TRUE(waitUntil([&] { return disk.holdsListing(); }));
    screen.xdotool({"type", "report.wav"});
    screen.xdotool({"key", "Return"});
    screen.screenshot("typed-held");
    EXPECT_TRUE(pressUntil(windows().back(), "Escape", [&] { return windows().size() == 1; }));

    screen.xdotool({"windowfocus", "--sync", main, "key", "alt+f", "sleep", "0.3", "key", "Down", "Return"});
    screen.waitForWindows(*program, 2);
    const auto source = screen.startClient({ORVANE_BIN_DIR "/drag-source", memo.native()});
    ASSERT_TRUE(
        waitUntil([&] { return !screen.xdotool({"search", "--onlyvisible", "--name", "^drag-source$"}).empty(); }));
    const auto geometry = screen.xdotool({"getwindowgeometry", "--shell", windows().back()});
    const auto field = [&](const std::string& name) {
        return std::stoi(geometry.substr(geometry.find(name + "=") + name.size() + 1));
    };
    const int x = field("X") + 240, y = field("Y") + 120;
    screen.xdotool({"mousemove", "--sync", "80", "80", "sleep", "0.3", "mousedown", "1", "sleep", "0.3"});
    for (const int step : {60, 20, 0})
        screen.xdotool({"mousemove", std::to_string(x - step), std::to_string(y - step), "sleep", "0.3"});
    screen.xdotool({"mouseup", "1"});
    std::string answer;
    ASSERT_TRUE(waitUntil([&] {
        std::array<char, 64> bytes{};
        answer += std::string_view(bytes.data(), source->output().readSome(bytes));
        return answer.ends_with("\n");
    }));
    screen.screenshot("dropped-held");
    EXPECT_TRUE(pressUntil(windows().back(), "Escape", [&] { return windows().size() == 1; }));

    disk.letListingsGo();
    EXPECT_TRUE(pressUntil(main, "ctrl+q", [&] { return windows().empty(); }));
    ASSERT_TRUE(waitUntil([&] { return program->exitStatus().has_value(); }));
    EXPECT_EQ(program->exitStatus(), 0);
    source->signal(SIGTERM);
    source->wait();
    launch();
    EXPECT_TRUE(app->browser.items().empty());
}

// The real program, with a file on a mount whose server is gone, which answers lookups but holds every open: a launch
// meanwhile shows the window, 取消导入 ends the import at once and says why, and Ctrl+Q takes the window away at once,
// after which a launch opens the library again; the process that waited ends once the mount answers.
TEST_F(LibraryJourney, AnImportThatWaitsOnItsFolderIsCancelledAndQuitAtOnce) {
    const FailingDisk disk{app.home / "remote"};
    const auto file = heldMeeting(disk);
    const AccessibilityBus bus;
    const PrivateScreen screen;
    const Path log = app.home / "orvane.log";
    const auto program = screen.startProgram(app.services, bus.environment(), log);
    const ScopeExit letGo([&] { disk.letCallsGo(); });
    screen.waitForWindows(*program, 1);
    const std::string main = screen.firstWindowOf(*program);
    const auto windows = [&] { return screen.windowsOf(*program); };
    const auto pressUntil = keyPresser(screen);
    ASSERT_TRUE(waitUntil([&] { return readFile(log).contains("library ready"); }));
    const auto importHeld = [&](int held) {
        ASSERT_TRUE(pressUntil(main, "ctrl+shift+i", [&] { return windows().size() == 2; }));
        screen.xdotool({"windowfocus", "--sync", windows().back()});
        screen.xdotool({"type", file.native()});
        screen.xdotool({"key", "Return"});
        ASSERT_TRUE(waitUntil([&] { return disk.heldCalls() == held && windows().size() == 1; }));
        screen.xdotool({"windowfocus", "--sync", main});
    };
    const auto shows = [&](const std::string& text) {
        return waitUntil([&] { return !bus.named(*program, text).empty(); });
    };

    importHeld(1);
    const auto second = screen.startProgram(app.services);
    ASSERT_TRUE(waitUntil([&] { return second->exitStatus().has_value(); }));
    EXPECT_EQ(second->exitStatus(), 0);
    // The launch raised the window; the button is pressed as a reader does, once it has the focus.
    ASSERT_TRUE(waitUntil([&] {
        bus.grabFocus(*program, "push button", "取消导入");
        const auto focused = bus.focused(*program);
        return !focused.empty() && focused.front().name == "取消导入";
    }));
    auto asked = std::chrono::steady_clock::now();
    bus.act(*program, "Press");
    EXPECT_TRUE(shows("已停止导入“meeting.wav”，所在位置没有响应。已导入 0 条录音。"));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    screen.screenshot("import-left-waiting");

    importHeld(2);
    screen.xdotool({"windowfocus", "--sync", main, "key", "ctrl+q"});
    screen.waitForWindows(*program, 2);
    asked = std::chrono::steady_clock::now();
    screen.xdotool({"key", "Return"}); // 取消导入并退出
    EXPECT_TRUE(waitUntil([&] { return windows().empty(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    // What the kernel has handed to the mount's server holds the process until the server answers.
    const Path nextLog = app.home / "next.log";
    const auto next = screen.startProgram(app.services, {}, nextLog);
    screen.waitForWindows(*next, 1);
    screen.screenshot("launch-after-quit");
    EXPECT_FALSE(program->exitStatus().has_value());
    disk.letCallsGo();
    ASSERT_TRUE(waitUntil([&] { return program->exitStatus().has_value(); }));
    EXPECT_EQ(program->exitStatus(), 0);
    EXPECT_TRUE(waitUntil([&] { return readFile(nextLog).contains("library ready"); })) << readFile(nextLog);
    next->signal(SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return next->exitStatus().has_value(); }));
    launch();
    EXPECT_TRUE(app->browser.items().empty());
}

// The ways in to an import that the user has besides a name typed into the chooser.
enum class WayIn { drop, everyFileListed, desktopChooser };

class HeldImportJourney : public LibraryJourney, public testing::WithParamInterface<WayIn> {};

// The real program, with a file on a mount that answers lookups and listings but holds every open, reached by a drop
// on the memo sheet, by Ctrl+A and Return in the chooser's list, or through the desktop's chooser: 取消导入 ends the
// import at once and says why, and Ctrl+Q › 取消导入并退出 takes the window away at once.
TEST_P(HeldImportJourney, IsCancelledAndQuitAtOnce) {
    const FailingDisk disk{app.home / "remote"};
    const auto file = heldMeeting(disk);
    const AccessibilityBus bus;
    std::optional<ChooserPortal> portal;
    if (GetParam() == WayIn::desktopChooser) {
        portal.emplace(QString::fromStdString(*bus.environment().at("DBUS_SESSION_BUS_ADDRESS")));
        portal->choose(file, "所有文件");
        portal->offer();
    }
    const PrivateScreen screen;
    const Path log = app.home / "orvane.log";
    const auto program = screen.startProgram(app.services, bus.environment(), log);
    const ScopeExit letGo([&] { disk.letCallsGo(); });
    screen.waitForWindows(*program, 1);
    const std::string main = screen.firstWindowOf(*program);
    const auto windows = [&] { return screen.windowsOf(*program); };
    const auto pressUntil = keyPresser(screen);
    ASSERT_TRUE(waitUntil([&] { return readFile(log).contains("library ready"); }));
    std::unique_ptr<ChildProcess> source;
    const ScopeExit endSource([&] {
        if (source) {
            source->signal(SIGTERM);
            source->wait();
        }
    });
    const auto drop = [&] {
        screen.xdotool({"windowfocus", "--sync", main, "key", "alt+f", "sleep", "0.3", "key", "Down", "Return"});
        screen.waitForWindows(*program, 2);
        if (!source) {
            source = screen.startClient({ORVANE_BIN_DIR "/drag-source", file.native()});
            ASSERT_TRUE(waitUntil(
                [&] { return !screen.xdotool({"search", "--onlyvisible", "--name", "^drag-source$"}).empty(); }));
        }
        const auto geometry = screen.xdotool({"getwindowgeometry", "--shell", windows().back()});
        const auto field = [&](const std::string& name) {
            return std::stoi(geometry.substr(geometry.find(name + "=") + name.size() + 1));
        };
        const int x = field("X") + 240, y = field("Y") + 120;
        screen.xdotool({"mousemove", "--sync", "80", "80", "sleep", "0.3", "mousedown", "1", "sleep", "0.3"});
        for (const int step : {60, 20, 0})
            screen.xdotool({"mousemove", std::to_string(x - step), std::to_string(y - step), "sleep", "0.3"});
        screen.xdotool({"mouseup", "1"});
    };
    const auto everyFileListed = [&] {
        ASSERT_TRUE(pressUntil(main, "ctrl+shift+i", [&] { return windows().size() == 2; }));
        screen.xdotool({"windowfocus", "--sync", windows().back()});
        screen.xdotool({"type", file.parent_path().native()});
        screen.xdotool({"key", "Return"});
        ASSERT_TRUE(waitUntil([&] { return !bus.named(*program, "meeting.wav").empty(); }));
        // Tab from the name field until the list has the focus.
        ASSERT_TRUE(waitUntil([&] {
            screen.xdotool({"key", "Tab", "sleep", "0.2"});
            const auto named = [](const AccessibleNode& node) { return node.name == "文件"; };
            return std::ranges::any_of(bus.focused(*program), named) ||
                   std::ranges::any_of(bus.holders(*program), named);
        }));
        screen.xdotool({"key", "ctrl+a", "sleep", "0.2", "key", "Return"});
    };
    const auto importHeld = [&](int held) {
        switch (GetParam()) {
        case WayIn::drop:
            drop();
            break;
        case WayIn::everyFileListed:
            everyFileListed();
            break;
        case WayIn::desktopChooser:
            ASSERT_TRUE(pressUntil(main, "ctrl+shift+i", [&] { return portal->requests == held; }));
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return disk.heldCalls() == held && windows().size() == 1; }));
        screen.xdotool({"windowfocus", "--sync", main});
    };

    importHeld(1);
    ASSERT_TRUE(waitUntil([&] {
        bus.grabFocus(*program, "push button", "取消导入");
        const auto focused = bus.focused(*program);
        return !focused.empty() && focused.front().name == "取消导入";
    }));
    auto asked = std::chrono::steady_clock::now();
    bus.act(*program, "Press");
    EXPECT_TRUE(waitUntil(
        [&] { return !bus.named(*program, "已停止导入“meeting.wav”，所在位置没有响应。已导入 0 条录音。").empty(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);

    importHeld(2);
    screen.xdotool({"windowfocus", "--sync", main, "key", "ctrl+q"});
    screen.waitForWindows(*program, 2);
    asked = std::chrono::steady_clock::now();
    screen.xdotool({"key", "Return"}); // 取消导入并退出
    EXPECT_TRUE(waitUntil([&] { return windows().empty(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_FALSE(program->exitStatus().has_value());
    disk.letCallsGo();
    ASSERT_TRUE(waitUntil([&] { return program->exitStatus().has_value(); }));
    EXPECT_EQ(program->exitStatus(), 0);
    launch();
    EXPECT_TRUE(app->browser.items().empty());
}

INSTANTIATE_TEST_SUITE_P(, HeldImportJourney,
                         testing::Values(WayIn::drop, WayIn::everyFileListed, WayIn::desktopChooser),
                         [](const auto& info) {
                             switch (info.param) {
                             case WayIn::drop:
                                 return "drop";
                             case WayIn::everyFileListed:
                                 return "everyFileListed";
                             case WayIn::desktopChooser:
                                 return "desktopChooser";
                             }
                             return "";
                         });

// Names typed into the dialog from several folders, and of kinds that its list does not show: each is imported or
// named with its reason, where the dialog kept only those of the folder that it shows.
TEST_F(LibraryJourney, EveryFileTypedIntoTheDialogIsImportedOrNamed) {
    launch();
    const auto here = app.home / "这里", there = app.home / "那里";
    makeFolders(here);
    makeFolders(there);
    writeSound(here / "甲.wav", tone(440, 0.5));
    writeSound(there / "乙.wav", tone(440, 0.5));
    writeSound(there / "丙.wav", tone(440, 0.5));
    encodeSound(here / "丁.webm", tone(440, 0.5));
    click(window(), "导入音频文件");
    auto& dialog = dynamic_cast<FileChooser&>(openSheet());
    dialog.setFolder(here);
    dialog.findChild<QLineEdit*>("fileNameEdit")
        ->setText(UiText(fmt::format(R"("甲.wav" "{0}/乙.wav" "{0}/丙.wav" "丁.webm" "{0}/戊.wav")", there.native())));
    click(window(), "导入");
    EXPECT_TRUE(shows(window(), "已导入 3 条，2 个文件导入失败。原文件未修改。"));
    EXPECT_THAT(rows(), testing::UnorderedElementsAre("甲", "乙", "丙"));
    click(window(), "查看失败的文件");
    EXPECT_TRUE(shows(openSheet(), "丁.webm\n" + here.native() + "\n不支持此音频格式（Matroska / WebM）"));
    EXPECT_TRUE(shows(openSheet(), "戊.wav\n" + there.native() + "\n文件已不存在"));
    screenshots("typed-failures");
}

// A name that is not UTF-8 is listed beside the others as the title rule writes it, and chosen there it is imported by
// its bytes. A folder typed into the name field opens, and the button keeps its text meanwhile.
TEST_F(LibraryJourney, TheDialogListsANameThatIsNotUtf8AndImportsIt) {
    launch();
    const auto folder = app.home / "录音";
    makeFolders(folder);
    writeSound(folder / "caf\xE9-latin1.wav", tone(440, 0.5));
    writeSound(folder / "周会.wav", tone(440, 0.5));
    click(window(), "导入音频文件");
    QWidget& dialog = openSheet();
    auto& name = *dialog.findChild<QLineEdit*>("fileNameEdit");
    name.setFocus();
    typeText(UiText(folder.native()));
    EXPECT_TRUE(findNow<QAbstractButton>(dialog, "导入")) << visibleText(dialog);
    press("Return");
    clickListedFile(dialog, "caf\uFFFD-latin1.wav");
    clickListedFile(dialog, "周会.wav", Qt::ControlModifier);
    EXPECT_THAT(name.text().toStdString(),
                testing::AllOf(testing::HasSubstr("\"caf\uFFFD-latin1.wav\""), testing::HasSubstr("\"周会.wav\"")));
    screenshots("dialog-latin1");
    click(dialog, "导入");
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 2 && !app.facts().isImporting; }));
    EXPECT_THAT(rows(), testing::UnorderedElementsAre("周会", "caf\uFFFD-latin1"));
    EXPECT_FALSE(app->notice.text());
}

// As a copy that stopped halfway leaves a folder: the notice counts the files, and the list that it opens names them.
TEST_F(LibraryJourney, ManyFilesCutShortAreCountedAndListed) {
    launch();
    const auto whole = readFile(encodeSound(app.home / "whole.flac", tone(440, 2)));
    std::vector<Path> cut;
    for (int index = 1; index <= 30; ++index) {
        cut.push_back(app.home / fmt::format("录音 {}.flac", index));
        replaceFile(cut.back(), whole.substr(0, whole.size() / 2));
        finishedLongAgo(cut.back());
    }
    app->audioImport.importAudio(cut);
    EXPECT_TRUE(shows(window(), "已导入 30 条。30 个文件不完整，只导入了其中的部分。原文件未修改。"));
    screenshots("cut-short");
    click(window(), "查看不完整的文件");
    EXPECT_TRUE(shows(openSheet(), "30 个文件不完整"));
    EXPECT_TRUE(
        shows(openSheet(), fmt::format("录音 1.flac\n{}\n不完整，只导入了其中的部分", app.home.path().native())));
    screenshots("cut-short-list");
    click(openSheet(), "关闭");
    EXPECT_FALSE(app->audioImport.showingFailures());
}

// A file that declares no length ends where its writer had got to. Written to moments before, it is named, whether it
// was chosen in the dialog or dropped; one whose writer finished long ago is whole, and not said to be cut short.
TEST_F(LibraryJourney, AFileThatMayStillBeWrittenIsNamedAndAFinishedOneIsWhole) {
    launch();
    const auto folder = app.home / "管道";
    makeFolders(folder);
    const auto piped = writePiped(folder, tone(440, 1));
    const auto growing = piped.at(0), finished = finishedLongAgo(piped.at(2));
    const auto expectNamed = [&] {
        EXPECT_TRUE(shows(window(), "已导入 1 条，1 个文件导入失败。原文件未修改。"));
        click(window(), "查看失败的文件");
        EXPECT_TRUE(shows(openSheet(), fmt::format("{}\n{}\n可能仍在写入，写完后可重新导入",
                                                   growing.filename().native(), folder.native())));
        EXPECT_TRUE(hides(openSheet(), "不完整"));
    };
    const auto writtenNow = [&] {
        std::filesystem::last_write_time(growing, std::filesystem::file_time_type::clock::now());
    };

    click(window(), "导入音频文件");
    auto& dialog = dynamic_cast<FileChooser&>(openSheet());
    dialog.setFolder(folder);
    dialog.findChild<QLineEdit*>("fileNameEdit")
        ->setText(UiText(fmt::format(R"("{}" "{}")", growing.filename().native(), finished.filename().native())));
    writtenNow();
    click(window(), "导入");
    expectNamed();
    screenshots("may-still-be-written");
    click(openSheet(), "关闭");
    click(window(), "关闭提示");
    ASSERT_TRUE(waitUntil([&] { return !app->notice.text(); }));

    click(window(), "导入录音");
    choose("从语音备忘录导入…");
    writtenNow();
    drop({growing, finished});
    expectNamed();
    EXPECT_EQ(rows(), (std::vector<std::string>{"sox", "sox"}));
}

TEST_F(LibraryJourney, ImportsDroppedAudioAsACopy) {
    launch();
    replaceFile(app.home / "notes.txt", "text");
    click(window(), "导入录音");
    choose("从语音备忘录导入…");
    makeFolders(app.home / "录音");
    drop({app.home / "录音"});
    EXPECT_TRUE(shows(window(), "文件夹不能导入。请打开文件夹，拖入其中的音频文件。"));
    screenshot(window(), "drop");

    drop({app.home / "notes.txt", app.soundFile("备忘")});
    EXPECT_TRUE(shows(window(), "已导入 1 条，1 个文件导入失败。"));
    EXPECT_TRUE(hides(window(), "从语音备忘录导入"));
    EXPECT_FALSE(app.facts().importingMemos);
}

// Another X client, as a file manager, drags a file onto the sheet of the real program, whose answers to the drop go
// on after the sheet has taken the file and closed.
TEST_F(LibraryJourney, AudioDraggedFromAnotherProgramOntoTheMemoSheetIsImported) {
    const auto file = app.soundFile("拖来的备忘");
    // Read for what they hold, whatever their names say.
    const auto namedText = writeSound(app.home / "备忘.txt", tone(440, 0.5));
    const auto unnamed = encodeSound(app.home / "会议", tone(440, 0.5), {"-f", "ipod"});
    // A name from before UTF-8, which no character of a QString stands for.
    const auto latin1 = writeSound(app.home / "caf\xe9-latin1.wav", tone(440, 0.5));
    const PrivateScreen screen;
    const Path log = app.home / "orvane.log";
    const auto program = screen.startProgram(app.services, {}, log);
    screen.waitForWindows(*program, 1);
    const std::string main = screen.firstWindowOf(*program);
    // Until then the menu's commands are disabled, and moving down it would reach another.
    ASSERT_TRUE(waitUntil([&] { return readFile(log).contains("library ready"); }));
    screen.xdotool({"windowfocus", "--sync", main, "key", "alt+f", "sleep", "0.3", "key", "Down", "Return"});
    screen.waitForWindows(*program, 2);
    screen.screenshot("memo-sheet");

    const auto source = screen.startClient(
        {ORVANE_BIN_DIR "/drag-source", file.native(), namedText.native(), unnamed.native(), latin1.native()});
    ASSERT_TRUE(
        waitUntil([&] { return !screen.xdotool({"search", "--onlyvisible", "--name", "^drag-source$"}).empty(); }));
    // The sheet's drop area lies below its title, across its width.
    const auto geometry = screen.xdotool({"getwindowgeometry", "--shell", screen.windowsOf(*program).back()});
    const auto field = [&](const std::string& name) {
        return std::stoi(geometry.substr(geometry.find(name + "=") + name.size() + 1));
    };
    const int x = field("X") + 240, y = field("Y") + 120;
    screen.xdotool({"mousemove", "--sync", "80", "80", "sleep", "0.3", "mousedown", "1", "sleep", "0.3"});
    for (const int step : {60, 20, 0})
        screen.xdotool({"mousemove", std::to_string(x - step), std::to_string(y - step), "sleep", "0.3"});
    screen.screenshot("memo-dragging");
    screen.xdotool({"mouseup", "1"});
    std::string answer;
    ASSERT_TRUE(waitUntil([&] {
        std::array<char, 64> bytes{};
        answer += std::string_view(bytes.data(), source->output().readSome(bytes));
        return answer.ends_with("\n");
    }));
    EXPECT_EQ(answer, "copy\n");

    screen.waitForWindows(*program, 1);
    // Or the quit would first ask whether to stop the import.
    const auto folder = [&](const char* name) {
        std::error_code absent;
        return std::ranges::distance(std::filesystem::directory_iterator(app.services.libraryFolder / name, absent),
                                     std::filesystem::directory_iterator());
    };
    ASSERT_TRUE(waitUntil([&] { return folder("Audio") == 4 && folder("ImportLocks") == 0; }));
    screen.screenshot("memo-dropped");
    EXPECT_FALSE(program->exitStatus());
    screen.xdotool({"windowfocus", "--sync", main, "key", "ctrl+q"});
    ASSERT_TRUE(waitUntil([&] { return program->exitStatus().has_value(); }));
    EXPECT_EQ(program->exitStatus(), 0);
    source->signal(SIGTERM);
    source->wait();
    launch();
    EXPECT_THAT(rows(), testing::UnorderedElementsAre("拖来的备忘", "备忘", "会议", "caf\uFFFD-latin1"));
}

TEST_F(LibraryJourney, SearchesAndSorts) {
    launchWith({"录音 10", "周会", "录音 2"});
    click(window(), "筛选、排序与说话人库");
    screenshot(window(), "library-menu");
    choose("按标题");
    EXPECT_THAT(rows(), ElementsAre("录音 2", "录音 10", "周会"));

    click(window(), "折叠侧边栏");
    EXPECT_FALSE(list().isVisible());
    screenshot(window(), "collapsed");
    press("Ctrl+F");
    typeText("录音");
    EXPECT_TRUE(shows(window(), "2 条结果"));
    EXPECT_EQ(selectedTitle(), "录音 2");
    press("Down");
    press("Down");
    EXPECT_EQ(selectedTitle(), "录音 10");

    press("Space");
    press("Del");
    EXPECT_EQ(app->browser.query(), "录音 ");
    EXPECT_FALSE(app->recordingActions.recordingPrompt());
    typeText("x");
    EXPECT_TRUE(shows(window(), "无匹配录音"));
    screenshot(window(), "no-match");
    press("Esc");
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_TRUE(list().hasFocus());
}

TEST_F(LibraryJourney, ShowsWhereTheTranscriptMatches) {
    launchWith({"产品周会", "预算讨论", "客户访谈"});
    app->browser.addItemReader([](LocalLibrary&, std::span<LibraryItem> items) {
        items[0].recording.transcript.push_back(
            {{},
             TimeRange(0, 1),
             "好的，我们先把上周的事情过一遍，再看下个季度的预算怎么分配，以及谁来负责跟进每一项。"});
        items[2].recording.transcript.push_back({{}, TimeRange(0, 1), "预算有限"});
    });
    app.run(app->browser.refresh());
    fill(window(), "搜索录音与转写", "预算");
    const auto height = [&](int row) { return list().visualRect(list().model()->index(row, 0)).height(); };
    // The search reads the library on a worker.
    ASSERT_TRUE(waitUntil([&] { return height(0) > height(2); }));
    EXPECT_GT(height(2), height(1));
    screenshots("search");
}

TEST_F(LibraryJourney, RenamesInPlaceAndInTheSheet) {
    const std::string markup = "<b>x</b> & y";
    launchWith({"甲", "乙"});
    clickRow("甲");
    click(window(), "甲");
    typeText("丢弃");
    screenshot(window(), "title-edit");
    click(window(), "取消重命名");
    click(window(), "甲");
    typeText("  " + markup + " ");
    press("Return");
    EXPECT_TRUE(rowsBecome({markup, "乙"}));
    EXPECT_EQ(find<QLabel>(window(), markup).textFormat(), Qt::PlainText);
    screenshot(window(), "markup");

    openRowMenu("乙");
    screenshot(window(), "row-menu");
    choose("重命名…");
    fill(window(), "录音标题", " ");
    EXPECT_FALSE(find(window(), "保存").isEnabled());
    fill(window(), "录音标题", "丙");
    screenshot(window(), "rename");
    app->browser.selectVisible(0);
    press("Return");
    EXPECT_TRUE(rowsBecome({markup, "乙"})) << "the selection has moved";
    app->browser.selectVisible(1);
    press("Return");
    EXPECT_TRUE(rowsBecome({markup, "丙"}));
    EXPECT_TRUE(hides(window(), "重命名录音"));
}

TEST_F(LibraryJourney, FavouritesOneOrSeveral) {
    launchWith({"甲", "乙", "丙", "丁"});
    clickRow("甲");
    click(window(), "收藏录音");
    clickRow("丙");
    clickRow("丁", Qt::ShiftModifier);
    EXPECT_TRUE(shows(window(), "已选择 2 条录音"));
    screenshots("batch");
    openRowMenu("丁");
    EXPECT_THAT(menuEntries(), ElementsAre("收藏所选", "移到最近删除…"));
    choose("收藏所选");
    EXPECT_TRUE(shows(window(), "取消收藏"));

    chooseFromLibraryMenu("收藏");
    EXPECT_TRUE(rowsBecome({"甲", "丙", "丁"}));
    screenshot(window(), "favorites");
    click(window(), "返回全部录音");
    EXPECT_EQ(rows().size(), 4u);
}

TEST_F(LibraryJourney, TrashesByKeyboardUndoesAndRestores) {
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    launchWith({"甲", "乙", "丙"});
    clickRow("甲");
    press("Shift+Down");
    press("Del");
    EXPECT_TRUE(shows(window(), "将所选 2 条录音移到最近删除？"));
    screenshot(window(), "confirm");
    press("Tab");
    press("Return");
    EXPECT_TRUE(rowsBecome({"丙"}));
    EXPECT_TRUE(shows(window(), "已将 2 条录音移到最近删除"));
    screenshot(window(), "undo");
    click(window(), "撤销");
    EXPECT_TRUE(rowsBecome({"甲", "乙", "丙"}));

    press("Ctrl+A");
    press("Backspace");
    click(window(), "移到最近删除");
    EXPECT_TRUE(shows(window(), "已将 3 条录音移到最近删除"));
    settle();
    clock->advance(9s);
    settle();
    EXPECT_NE(findNow(window(), "撤销"), nullptr);
    clock->advance(1s);
    EXPECT_TRUE(hides(window(), "撤销"));

    chooseFromLibraryMenu("最近删除（3）");
    EXPECT_TRUE(shows(window(), "全部恢复"));
    screenshots("trash");
    clickRow("乙");
    click(window(), "恢复");
    EXPECT_TRUE(rowsBecome({"乙"}));
    chooseFromLibraryMenu("最近删除（2）");
    click(window(), "全部恢复");
    EXPECT_TRUE(shows(window(), "恢复全部 2 条录音？"));
    press("Return");
    EXPECT_TRUE(rowsBecome({"甲", "乙", "丙"}));
}

// A restore goes back to all recordings, whose list says that it has none at no moment before it is read.
TEST_F(LibraryJourney, ARestoreNeverShowsAllRecordingsAsNone) {
    launchWith({"甲"});
    clickRow("甲");
    press("Del");
    click(openSheet(), "移到最近删除");
    EXPECT_TRUE(shows(window(), "无录音"));
    chooseFromLibraryMenu("最近删除（1）");
    clickRow("甲");
    int saidNone = 0;
    // After the views have followed the change.
    QObject::connect(&app->browser, &Observable::changed, &window(),
                     [&] { saidNone += findNow(window(), "无录音") != nullptr; });
    click(window(), "恢复");
    EXPECT_TRUE(rowsBecome({"甲"}));
    EXPECT_FALSE(app->browser.showDeleted());
    EXPECT_EQ(saidNone, 0);
}

TEST_F(LibraryJourney, TheOnlyMatchMovedToTheTrashHandsTheFocusToWhatTakesTheListsPlace) {
    launchWith({"甲", "乙"});
    press("Ctrl+F");
    typeText("甲");
    EXPECT_TRUE(rowsBecome({"甲"}));
    clickRow("甲");
    ASSERT_TRUE(list().hasFocus());
    press("Del");
    click(openSheet(), "移到最近删除");
    EXPECT_TRUE(shows(window(), "无匹配录音"));
    EXPECT_TRUE(focusComesTo("清除搜索"));
    press("Space");
    EXPECT_TRUE(rowsBecome({"乙"}));
}

TEST_F(LibraryJourney, ErasesOnlyAfterAConfirmation) {
    launchWith({"甲", "乙", "丙", "丁"});
    clickRow("甲");
    click(window(), "更多录音操作");
    choose("彻底删除…");
    EXPECT_TRUE(shows(window(), "不会移到最近删除，此操作无法撤销。"));
    screenshot(window(), "erase");
    press("Return");
    EXPECT_TRUE(hides(window(), "彻底删除这条录音？"));
    EXPECT_EQ(rows().size(), 4u);
    openRowMenu("甲");
    choose("彻底删除…");
    click(window(), "彻底删除");
    EXPECT_TRUE(rowsBecome({"乙", "丙", "丁"}));

    press("Ctrl+A");
    press("Del");
    click(window(), "移到最近删除");
    EXPECT_TRUE(rowsBecome({}));
    chooseFromLibraryMenu("最近删除（3）");
    clickRow("丙");
    press("Del");
    click(window(), "彻底删除");
    EXPECT_TRUE(rowsBecome({"乙", "丁"}));
    click(window(), "全部删除…");
    click(window(), "全部彻底删除");
    EXPECT_TRUE(shows(window(), "最近删除为空"));
    launch();
    EXPECT_TRUE(shows(window(), "无录音"));
    EXPECT_EQ(app->browser.deletedCount(), 0);
}

TEST_F(LibraryJourney, ALongTitleTakesTwoLinesAndLeavesTheStarInView) {
    const std::string title = std::string("关于下个季度产品路线图的讨论 ") + std::string(400, 'W');
    launchWith({title});
    clickRow(title);
    screenshots("long-title");
    const auto& label = find<QLabel>(window(), title);
    EXPECT_EQ(label.visibleRegion().boundingRect().height(), 2 * label.fontMetrics().height());
    EXPECT_FALSE(find(window(), "收藏录音").visibleRegion().isEmpty());
}

TEST_F(LibraryJourney, ACorruptEmptiedOrMissingDatabaseIsReportedAndLeftAlone) {
    const Path database = app.services.libraryFolder / "library.sqlite";
    const Path saved = app.services.libraryFolder / "Audio" / fmt::format("{}.wav", Uuid::random());
    makeFolders(saved.parent_path());
    replaceFile(saved, "RIFF");
    for (const std::optional<std::string>& bytes :
         {std::optional(std::string(8192, 'x')), std::optional(std::string()), std::optional<std::string>()}) {
        SCOPED_TRACE(bytes ? bytes->size() : -1);
        if (bytes)
            replaceFile(database, *bytes);
        else
            std::filesystem::remove(database);
        launch();
        EXPECT_TRUE(shows(window(), "资料库无法打开，已保存文件未修改"));
        EXPECT_FALSE(menuCommand(window(), "导入音频…").isEnabled());
        if (!bytes || !bytes->empty())
            screenshot(window(), bytes ? "corrupt" : "lost");
        expectTheEmptyListSaysWhyOnceTheNoticeIsClosed();
        if (bytes)
            EXPECT_EQ(readFile(database), *bytes);
        else
            EXPECT_FALSE(std::filesystem::exists(database));
        EXPECT_EQ(readFile(saved), "RIFF");
    }
}

TEST_F(LibraryJourney, ALibraryThatANewerVersionWroteSaysSoAndIsLeftAlone) {
    launchWith({"周会"});
    const Path database = app.services.libraryFolder / "library.sqlite";
    std::string before;
    beforeOpening = [&] {
        SQLiteDatabase(database, SQLiteDatabase::Access::readWrite)
            .execute("INSERT INTO schema_migrations VALUES ('v27-recording-chapters')");
        before = readFile(database);
    };
    launch();
    EXPECT_TRUE(shows(window(), "资料库由更新版本的 Orvane 写入，此版本无法打开，已保存文件未修改"));
    EXPECT_FALSE(menuCommand(window(), "导入音频…").isEnabled());
    screenshot(window(), "newer");
    expectTheEmptyListSaysWhyOnceTheNoticeIsClosed();
    screenshot(window(), "newer-closed");
    EXPECT_TRUE(readFile(database) == before);
}

} // namespace
} // namespace orvane::test
