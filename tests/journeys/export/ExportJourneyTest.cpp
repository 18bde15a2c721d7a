#include "base/FaultPoints.h"
#include "base/ScopeExit.h"
#include "base/Worker.h"
#include "local/post/ProviderSpeakerNamesStore.h"
#include "platform/files/Files.h"
#include "support/app/ChooserPortal.h"
#include "support/local/TestTranscripts.h"
#include "support/platform/FailingDisk.h"
#include "support/platform/PrivateSoundServer.h"
#include "support/platform/SmallDisk.h"
#include "support/ui/AccessibilityBus.h"
#include "support/ui/PrivateScreen.h"
#include "support/ui/WindowTest.h"
#include "ui/kit/FileChooser.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QTest>

namespace orvane::test {
namespace {

class ExportJourney : public WindowTest {
protected:
    Uuid launchWith(const std::string& title, const Sound& sound = tone(440, 1)) {
        launch();
        const Uuid id = app.addRecording(title, sound);
        clickRow(title);
        EXPECT_TRUE(waitUntil([&] { return app->playback.available() && app->selectionAudio.waveform(); }));
        return id;
    }

    void publish(Uuid id, const std::vector<TranscriptLine>& lines) {
        publishTranscript(*app->session.library(), id, lines);
        app->browser.requestRefresh();
        ASSERT_TRUE(waitUntil([&] { return app->browser.selectedItem()->hasTranscript(); }));
    }

    // Gives the name that the dialog offers.
    std::string startExport(const char* entry) {
        click(window(), "分享与导出");
        choose(entry);
        dialog = &dynamic_cast<FileChooser&>(openSheet());
        return nameField().text().toStdString();
    }

    // Types into the export's chooser the folder "notes" of `disk`, which holds its listing, and so every lookup of a
    // name in it not looked up before, as a network mount whose server is away does; then a name in it. The listing
    // holds until what is given back is dropped.
    [[nodiscard]] ScopeExit exportIntoAFolderThatHoldsItsListing(const FailingDisk& disk) {
        const auto held = disk.mount() / "notes";
        makeFolders(held);
        disk.holdListingsOf(held);
        ScopeExit letGo([&disk] { disk.letListingsGo(); });
        startExport("导出原音频…");
        const auto typeAndReturn = [&](const Path& path) {
            nameField().setFocus();
            nameField().clear();
            typeText(UiText(path.native()));
            press("Return");
        };
        typeAndReturn(held);
        EXPECT_TRUE(waitUntil([&] { return disk.holdsListing() && dialog->folder() == held; }));
        typeAndReturn(held / "会议.wav");
        return letGo;
    }

    void saveAs(const Path& file) {
        nameField().setText(UiText(file.string()));
        click(*dialog, "导出");
    }

    void chooseFormat(int index) {
        auto* formats = dialog->findChild<QComboBox*>("fileTypeCombo");
        formats->setCurrentIndex(index);
        Q_EMIT formats->activated(index);
    }

    QLineEdit& nameField() { return *dialog->findChild<QLineEdit*>("fileNameEdit"); }

    QAbstractItemView& list() { return find<QAbstractItemView>(*dialog, "文件"); }
    // The row of the chooser's list that shows `name`, once it is listed.
    QModelIndex listedRow(const UiText& name) {
        QModelIndex found;
        (void)waitUntil([&] {
            const auto rows =
                list().model()->match(list().model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
            found = rows.value(0);
            return found.isValid();
        });
        return found;
    }

    void setBoundary(const char* name, const char* seconds) {
        auto& field = find<QDoubleSpinBox>(window(), name);
        field.setFocus();
        field.selectAll();
        typeText(seconds);
        press("Tab");
    }

    TemporaryFolder folder;
    FileChooser* dialog = nullptr;
};

TEST_F(ExportJourney, MarkdownHoldsTheTranscriptAndTheConfirmedNames) {
    const Uuid id = launchWith("周会/计划:下周");
    chooseCommand(window(), "导出 TXT…");
    EXPECT_TRUE(shows(window(), "这条录音还没有可导出的转写文字"));

    publish(id, {{"下周发布 *新版本*", 0, 0.5, "1"}});
    const ProviderSpeakerNamesStore names(*app->session.library());
    const auto seen = *names.snapshot(id);
    names.save({.scope = seen.publication.scope(),
                .key = seen.targets.at(0).id,
                .catalogRevision = seen.catalog.revision,
                .name = "小林"});
    EXPECT_EQ(startExport("导出 Markdown…"), "周会_计划_下周.md");
    saveAs(folder / "纪要.md");
    ASSERT_TRUE(shows(window(), "已导出到“纪要.md”"));
    EXPECT_THAT(readFile(folder / "纪要.md"),
                testing::AllOf(testing::HasSubstr("下周发布 \\*新版本\\*"),
                               testing::HasSubstr("## 人工确认的说话人名称\n标签「1」：小林 · ")));

    // It was said of this recording, and goes with it.
    app.addRecording("另一场", tone(440, 1));
    clickRow("另一场");
    EXPECT_TRUE(hides(window(), "已导出到“纪要.md”"));
}

TEST_F(ExportJourney, ALongTitleAndATranscriptTooLongToSummariseStillExport) {
    std::string title;
    while (title.size() < 600)
        title += "会";
    const Uuid id = launchWith(title);
    publish(id, {{std::string(100'000, 'a') + "结尾"}});
    const auto name = startExport("导出 TXT…");
    saveAs(folder / name);
    ASSERT_TRUE(shows(window(), "已导出到"));
    EXPECT_THAT(readFile(folder / name), testing::HasSubstr("a结尾"));
}

TEST_F(ExportJourney, TheSuggestedNameOfAnyTitleIsTakenAsOneNameInTheFolderTyped) {
    launchWith(R"(Q3/Q4 plan: "draft" <v2>?*|..)");
    const std::string name = startExport("导出原音频…");
    EXPECT_EQ(name, "Q3_Q4 plan_ _draft_ <v2>?*|...wav");
    const TemporaryFolder current;
    dialog->setFolder(current.path());
    nameField().setFocus();
    press("Home");
    typeText(UiText((folder / "").string()));
    press("Return");
    ASSERT_TRUE(shows(window(), fmt::format("已导出到“{}”", name)));
    EXPECT_TRUE(readFile(folder / name).starts_with("RIFF"));
    EXPECT_EQ(std::ranges::distance(std::filesystem::directory_iterator(folder.path())), 1);
    EXPECT_TRUE(std::filesystem::is_empty(current.path()));
}

// A name that gains its extension, or has another form's in place of the one chosen, is asked about as the file that it
// becomes.
TEST_F(ExportJourney, ANameThatGainsItsExtensionNeverReplacesAFileUnasked) {
    const Sound sound = tone(440, 1);
    launchWith("会议", sound);
    replaceFile(folder / "会议.flac", "mine");
    replaceFile(folder / "会议.m4a", "mine too");
    for (const char* reply : {"取消", "替换"}) {
        EXPECT_EQ(startExport("导出原音频…"), "会议.wav");
        chooseFormat(3);
        EXPECT_EQ(nameField().text(), "会议.flac");
        screenshot(window(), "export-dialog");
        saveAs(folder / (reply == std::string_view("取消") ? "会议" : "会议.m4a"));
        ASSERT_TRUE(shows(window(), "“会议.flac”已存在"));
        EXPECT_EQ(readFile(folder / "会议.flac"), "mine");
        click(window(), reply);
        if (reply == std::string_view("取消")) {
            EXPECT_TRUE(hides(window(), "“会议.flac”已存在"));
            EXPECT_TRUE(dialog->isVisible());
            press("Escape");
        }
        ASSERT_TRUE(waitUntil([&] { return !app->activity.facts().isExporting; }));
    }
    EXPECT_EQ(readFile(folder / "会议.m4a"), "mine too");
    EXPECT_TRUE(shows(window(), "已导出到“会议.flac”"));
    EXPECT_TRUE(readFile(folder / "会议.flac").starts_with("fLaC"));
    EXPECT_EQ(readSound(folder / "会议.flac").frames(), sound.frames());
}

// A folder that holds its listing, and so every lookup of a name in it not looked up before, as a network mount whose
// server is away does: typed into the chooser, it and a name in it leave the window answering, and the export is
// cancelled with the chooser.
TEST_F(ExportJourney, TheChooserLeavesTheWindowAnsweringWhileAFolderTypedHoldsItsNames) {
    launchWith("会议");
    const FailingDisk disk{folder / "remote"};
    const auto letGo = exportIntoAFolderThatHoldsItsListing(disk);
    EXPECT_TRUE(waitUntil([&] { return dialog->isLooking(); }));
    press("Escape");
    EXPECT_TRUE(waitUntil([&] { return !app->activity.facts().isExporting; }));
    disk.letListingsGo();
    EXPECT_FALSE(exists(disk.mount() / "notes/会议.wav"));
}

// Ctrl+Q serves the window's sheets as it serves the window: the chooser looking into a folder that does not answer
// does not hold the quit.
TEST_F(ExportJourney, CtrlQOnTheChooserOfAFolderThatDoesNotAnswerQuitsAtOnce) {
    launchWith("会议");
    const FailingDisk disk{folder / "remote"};
    const auto letGo = exportIntoAFolderThatHoldsItsListing(disk);
    ASSERT_TRUE(waitUntil([&] { return dialog->isLooking(); }));
    press("Ctrl+Q");
    EXPECT_FALSE(app->quitGate.prompt());
    EXPECT_EQ(quitsApproved, 1);
}

// Ctrl+W closes the chooser as 取消 does, also when the window under it still has the focus (before the window system
// gives the chooser the focus, or after a click on that window): the window stays, and nothing is exported.
TEST_F(ExportJourney, CtrlWClosesTheChooserAsCancelDoesWhicheverWindowHasTheFocus) {
    launchWith("会议");
    for (const bool onTheWindowUnder : {false, true}) {
        startExport("导出原音频…");
        const QPointer<FileChooser> chooser = dialog;
        if (onTheWindowUnder) {
            window().activateWindow();
            ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == window().windowHandle(); }));
            QTest::keyClick(window().windowHandle(), Qt::Key_W, Qt::ControlModifier);
        } else {
            press("Ctrl+W");
        }
        EXPECT_TRUE(waitUntil([&] { return !chooser; })) << onTheWindowUnder;
        settle();
        EXPECT_TRUE(window().isVisible()) << onTheWindowUnder;
        EXPECT_FALSE(app->activity.facts().isExporting) << onTheWindowUnder;
        EXPECT_EQ(quitsApproved, 0) << onTheWindowUnder;
    }
}

// A folder on a mount whose server is gone, which answers lookups but holds what is written there, or the step that
// puts the export in place: 取消 on the banner ends the export at once and says why, and the write, once the folder
// answers, leaves nothing behind, and a file that it was to replace as it was, also where the folder cannot swap two
// names; where it cannot give a file a second name either, the window says in the end that the file was replaced.
TEST_F(ExportJourney, CancellingAnExportThatWaitsOnItsFolderEndsItAtOnce) {
    launchWith("会议");
    const FailingDisk disk{folder / "remote"};
    const auto held = disk.mount() / "notes";
    makeFolders(held);
    const struct {
        const char* calls;
        bool replacing;
        const char* refused;
    } cases[] = {
        {"create write", false, ""},       {"rename", false, ""}, {"rename", true, ""}, {"rename", true, "exchange"},
        {"rename", true, "exchange link"},
    };
    for (const auto& [calls, replacing, refused] : cases) {
        SCOPED_TRACE(fmt::format("{}{}, refused: {}", calls, replacing ? ", replacing" : "", refused));
        disk.refuse(refused);
        if (replacing)
            replaceFile(held / "会议.wav", "mine");
        disk.holdCallsOn(held, calls);
        startExport("导出原音频…");
        saveAs(held / "会议.wav");
        if (replacing) {
            ASSERT_TRUE(shows(window(), "“会议.wav”已存在，要替换它吗？"));
            click(window(), "替换");
        }
        ASSERT_TRUE(waitUntil([&] { return disk.heldCalls() > 0; }));
        EXPECT_TRUE(shows(window(), "正在导出“会议.wav”…"));
        app->notice.dismiss();
        click(window(), "取消");
        EXPECT_TRUE(shows(window(), "导出已取消，所在位置没有响应"));
        EXPECT_FALSE(app->activity.facts().isExporting);
        if (!replacing && std::string_view(calls) == "create write")
            screenshot(window(), "export-left-waiting");
        disk.letCallsGo();
        ASSERT_TRUE(waitUntil([] { return threadsLeftWaiting() == 0; }));
        EXPECT_EQ(listFolder(FileDescriptor::open(held, O_RDONLY)),
                  replacing ? std::vector<std::string>{"会议.wav"} : std::vector<std::string>{});
        if (std::string_view(refused).contains("link")) {
            EXPECT_TRUE(shows(window(), "取消未能生效：导出已替换原文件，所在位置无法保留原文件"));
            screenshot(window(), "export-replaced-on-cancel");
            EXPECT_TRUE(readFile(held / "会议.wav").starts_with("RIFF"));
        } else if (replacing) {
            EXPECT_TRUE(readFile(held / "会议.wav") == "mine");
        }
    }
}

// The real program on an X server of its own, driven by keys and the accessibility bus, over a recording made here.
class ProgramExportJourney : public ExportJourney {
protected:
    void prepare(const Sound& sound = tone(440, 1)) {
        launchWith("会议", sound);
        // The program's window has the size of this one.
        QListView& recordings = WindowTest::list();
        row = recordings.viewport()->mapTo(&window(), recordings.visualRect(recordings.currentIndex()).center());
        application.reset();
        app.quit();
    }

    std::unique_ptr<ChildProcess> start() {
        log = folder / fmt::format("orvane-{}.log", ++launches);
        auto program = screen.startProgram(app.services, bus.environment(), log);
        screen.waitForWindows(*program, 1);
        EXPECT_TRUE(waitUntil([&] { return readFile(log).contains("library ready"); })) << readFile(log);
        return program;
    }

    // Once the object is shown.
    bool focusOn(const ChildProcess& program, const std::string& role, const std::string& name) {
        return waitUntil([&] {
            if (!outcomeOf([&] { bus.grabFocus(program, role, name); }))
                return false;
            const auto focused = outcomeOf([&] { return bus.focused(program); });
            return focused && !focused->empty() && focused->front().name == name;
        });
    }

    // Opens a menu with `keys` and chooses `item` in it with the arrows, as heard.
    bool choose(const ChildProcess& program, const std::string& keys, const std::string& item) {
        bus.listenForFocus(program);
        screen.xdotool({"key", keys});
        if (!waitUntil([&] {
                const auto heard = bus.heardFocus();
                if (!heard.empty() && heard.back().name == item)
                    return true;
                screen.xdotool({"key", "Down", "sleep", "0.2"});
                return false;
            }))
            return false;
        screen.xdotool({"key", "Return"});
        return true;
    }

    // Chooses the recording, 分享与导出 › 导出原音频…, and types `target` into the chooser.
    void exportTo(const ChildProcess& program, const Path& target) {
        const std::string main = screen.firstWindowOf(program);
        // The recording's commands are there once it is chosen in the list.
        ASSERT_TRUE(waitUntil([&] {
            if (const auto found = outcomeOf([&] { return bus.named(program, "分享与导出"); });
                found && !found->empty())
                return true;
            screen.xdotool({"windowfocus", main, "mousemove", "--window", main, std::to_string(row.x()),
                            std::to_string(row.y()), "click", "1", "sleep", "0.3"});
            return false;
        }));
        ASSERT_TRUE(focusOn(program, "push button", "分享与导出"));
        ASSERT_TRUE(choose(program, "space", "导出原音频…"));
        ASSERT_TRUE(waitUntil([&] { return screen.windowsOf(program).size() == 2; }));
        // Typed again where keys were lost to a busy machine.
        ASSERT_TRUE(waitUntil([&] {
            screen.xdotool({"windowfocus", "--sync", screen.windowsOf(program).back()});
            screen.xdotool({"key", "ctrl+a", "type", target.native()});
            const auto focused = outcomeOf([&] { return bus.focused(program); });
            return focused && !focused->empty() && focused->front().text == target.native();
        }));
        screen.xdotool({"key", "Return"});
    }

    // Whether an object of that name is shown, or comes to be. The reader may fail while windows come and go.
    bool showsNamed(const ChildProcess& program, const std::string& name) {
        return waitUntil([&] {
            const auto found = outcomeOf([&] { return bus.named(program, name); });
            return found && !found->empty();
        });
    }

    // Presses the button of a sheet, once it is shown.
    void pressButton(const ChildProcess& program, const std::string& button) {
        ASSERT_TRUE(showsNamed(program, button));
        screen.xdotool({"windowfocus", "--sync", screen.windowsOf(program).back()});
        ASSERT_TRUE(focusOn(program, "push button", button));
        bus.act(program, "Press");
    }

    AccessibilityBus bus;
    const PrivateScreen screen;
    int launches = 0;
    // Of the last launch.
    Path log;
    QPoint row;
};

// The real program exports onto a file of the user's in a folder on a mount that holds the final rename, and can swap
// two names or cannot: Ctrl+Q › 取消导出并退出, or 取消 on the banner and then Ctrl+Q, takes the windows away at once,
// the process ends once the mount answers, and the next launch has the user's file back in its place, and nothing
// beside it.
TEST_F(ProgramExportJourney, AQuitWhileTheFolderHoldsTheRenameLeavesTheUsersFileToTheNextLaunch) {
    prepare();
    const FailingDisk disk{folder / "remote"};
    const auto held = disk.mount() / "notes";
    makeFolders(held);
    for (const char* refused : {"", "exchange"}) {
        for (const bool cancelledFirst : {false, true}) {
            SCOPED_TRACE(fmt::format("refused: {}{}", refused, cancelledFirst ? ", cancelled first" : ""));
            disk.refuse(refused);
            replaceFile(held / "会议.wav", "mine");
            const auto program = start();
            const ScopeExit letGo([&] { disk.letCallsGo(); });
            const std::string main = screen.firstWindowOf(*program);
            const auto windows = [&] { return screen.windowsOf(*program); };
            disk.holdCallsOn(held, "rename");
            exportTo(*program, held / "会议.wav");
            pressButton(*program, "替换");
            ASSERT_TRUE(waitUntil([&] { return disk.heldCalls() > 0; }));

            if (cancelledFirst) {
                screen.xdotool({"windowfocus", "--sync", main});
                ASSERT_TRUE(focusOn(*program, "push button", "取消"));
                bus.act(*program, "Press");
                EXPECT_TRUE(showsNamed(*program, "导出已取消，所在位置没有响应"));
                screen.screenshot("export-cancelled-in-rename");
                screen.xdotool({"windowfocus", "--sync", main, "key", "ctrl+q"});
            } else {
                screen.xdotool({"windowfocus", "--sync", main, "key", "ctrl+q"});
                screen.waitForWindows(*program, 2);
                EXPECT_TRUE(showsNamed(*program, "现在退出会取消这次导出，原文件与资料保留。"));
                screen.xdotool({"key", "Return"}); // 取消导出并退出
            }
            EXPECT_TRUE(waitUntil([&] { return windows().empty(); }));
            // The process ends with the export's call left waiting, which holds it until the mount answers.
            EXPECT_TRUE(waitUntil([&] { return readFile(log).contains("calls left waiting"); })) << readFile(log);
            EXPECT_FALSE(program->exitStatus().has_value());
            disk.letCallsGo();
            ASSERT_TRUE(waitUntil([&] { return program->exitStatus().has_value(); }));
            EXPECT_EQ(program->exitStatus(), 0) << readFile(log);

            const auto next = start();
            EXPECT_EQ(listFolder(FileDescriptor::open(held, O_RDONLY)), std::vector<std::string>{"会议.wav"});
            EXPECT_TRUE(readFile(held / "会议.wav") == "mine");
            if (*refused && cancelledFirst)
                screen.screenshot("export-put-back-at-launch");
            next->signal(SIGTERM);
            EXPECT_TRUE(waitUntil([&] { return next->exitStatus().has_value(); }));
        }
    }
}

// The real program is killed as the folder holds the final rename over a file of the user's, and launched again while
// that folder's mount holds every call: the library opens within a few seconds all the same, and once the folder
// answers the user's file is back in its place, with nothing beside it.
TEST_F(ProgramExportJourney, ALaunchGoesOnWhileTheFolderOfAnExportCutShortDoesNotAnswer) {
    prepare();
    const FailingDisk disk{folder / "remote"};
    const auto held = disk.mount() / "notes";
    makeFolders(held);
    replaceFile(held / "会议.wav", "mine");
    const ScopeExit letGo([&] { disk.letCallsGo(); });
    {
        const auto killed = start();
        disk.holdCallsOn(held, "rename");
        exportTo(*killed, held / "会议.wav");
        pressButton(*killed, "替换");
        ASSERT_TRUE(waitUntil([&] { return disk.heldCalls() > 0; }));
        killed->signal(SIGKILL);
        // The rename that the folder held is made once it answers, and the process ends there.
        disk.letCallsGo();
        ASSERT_TRUE(waitUntil([&] { return killed->exitStatus().has_value(); }));
    }
    const auto backing = [&] { return listFolder(FileDescriptor::open(disk.backingOf(held), O_RDONLY)); };
    const auto left = backing();
    ASSERT_THAT(left, testing::ElementsAre(testing::StartsWith(".orvane-export-"), "会议.wav"));

    disk.holdCallsOn(held);
    const auto program = start();
    screen.screenshot("launch-beside-an-export-folder-that-does-not-answer");
    EXPECT_EQ(disk.heldCalls(), 1);
    EXPECT_EQ(backing(), left);
    EXPECT_EQ(readFile(disk.backingOf(held / left.front())), "mine");

    disk.letCallsGo();
    EXPECT_TRUE(waitUntil([&] { return backing() == std::vector<std::string>{"会议.wav"}; })) << readFile(log);
    EXPECT_EQ(readFile(held / "会议.wav"), "mine");
    program->signal(SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return program->exitStatus().has_value(); }));
}

// The real program exports into a folder on a mount whose server is lost during the write: what the export could not
// remove there is gone once the folder is back and the program is launched again.
TEST_F(ProgramExportJourney, AServerLostDuringAnExportLeavesNothingOnceTheFolderIsBack) {
    prepare(tone(440, 10));
    FailingDisk disk{folder / "remote"};
    const auto out = disk.mount() / "notes";
    makeFolders(out);
    const auto program = start();
    // The export waits to make what it wrote durable, so that the server is lost while the export is under way, on a
    // busy machine too.
    disk.holdCallsOn(out, "fsync");
    exportTo(*program, out / "会议.wav");
    const auto staged = [&] {
        for (const auto& name : listFolder(FileDescriptor::open(disk.backingOf(out), O_RDONLY)))
            if (name.starts_with(".orvane-export-"))
                return std::optional(name);
        return std::optional<std::string>();
    };
    ASSERT_TRUE(waitUntil([&] { return disk.heldCalls() > 0; }));
    const auto written = staged();
    ASSERT_TRUE(written.has_value());
    EXPECT_GT(std::filesystem::file_size(disk.backingOf(out) / *written), 0u);
    disk.loseServer();
    disk.letCallsGo();
    const std::string main = screen.firstWindowOf(*program);
    disk.bringServerBack();
    ASSERT_TRUE(waitUntil([&] {
        const auto found = outcomeOf([&] { return bus.named(*program, "正在导出“会议.wav”…"); });
        return found && found->empty();
    }));
    screen.screenshot("export-server-lost");
    EXPECT_TRUE(staged().has_value()) << "the program could not remove it";
    EXPECT_TRUE(waitUntil([&] {
        screen.xdotool({"windowfocus", main, "key", "ctrl+q", "sleep", "0.3"});
        return program->exitStatus().has_value();
    }));

    const auto next = start();
    EXPECT_THAT(listFolder(FileDescriptor::open(out, O_RDONLY)), testing::IsEmpty());
    EXPECT_THAT(listFolder(FileDescriptor::open(app.services.libraryFolder / "ExportLocks", O_RDONLY)),
                testing::IsEmpty());
    next->signal(SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return next->exitStatus().has_value(); }));
}

// A file of the user's that an export cut short could not put back, as another file has taken its place meanwhile, is
// named by the next launch, where it is kept.
TEST_F(ExportJourney, TheNextLaunchNamesTheUsersFileThatCouldNotGoBackInPlace) {
    launch();
    replaceFile(folder / "会议.wav", "mine");
    const auto& paths = app->session.library()->paths();
    paths.faults().arm(ExportFault::afterRename, [&] {
        replaceFile(folder / "会议.wav", "theirs");
        throw SimulatedFault("killed");
    });
    EXPECT_THROW(ExportDelivery(ExportTarget::confirm(folder / "会议.wav"), paths).write("export", 100),
                 SimulatedFault);
    launch();
    const auto names = listFolder(FileDescriptor::open(folder.path(), O_RDONLY));
    ASSERT_THAT(names, testing::ElementsAre(testing::StartsWith(".orvane-export-"), "会议.wav"));
    EXPECT_TRUE(readFile(folder / names.front()) == "mine");
    EXPECT_TRUE(shows(window(), fmt::format("导出未完成，原文件的位置已有其他文件，原文件保留为“{}”。",
                                            (folder / names.front()).native())));
    screenshot(window(), "export-kept-at-launch");
}

// A name typed that is there already is asked about in the chooser, as a desktop's chooser asks; 取消 goes back to it.
TEST_F(ExportJourney, TheChooserAsksBeforeItReplacesAFileNamed) {
    launchWith("会议");
    replaceFile(folder / "会议.wav", "mine");
    startExport("导出原音频…");
    saveAs(folder / "会议.wav");
    ASSERT_TRUE(shows(window(), "“会议.wav”已存在，要替换它吗？"));
    click(window(), "取消");
    EXPECT_TRUE(hides(window(), "“会议.wav”已存在，要替换它吗？"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(readFile(folder / "会议.wav"), "mine");
    saveAs(folder / "会议.wav");
    ASSERT_TRUE(shows(window(), "“会议.wav”已存在，要替换它吗？"));
    click(window(), "替换");
    EXPECT_TRUE(shows(window(), "已导出到“会议.wav”"));
    EXPECT_TRUE(readFile(folder / "会议.wav").starts_with("RIFF"));
}

// A file picked in the list is asked about as a name typed is, however it was picked, and it is the file written, also
// where its extension is in other case than the form's.
TEST_F(ExportJourney, TheChooserAsksBeforeItReplacesAFilePickedInItsList) {
    launchWith("会议");
    const auto center = [&](const QModelIndex& row) { return list().visualRect(row).center(); };
    std::string name;
    const std::pair<const char*, std::function<void(const QModelIndex&)>> ways[] = {
        {"clicked, then 导出",
         [&](const QModelIndex& row) {
             clickAt(*list().viewport(), center(row));
             EXPECT_EQ(nameField().text(), UiText(name));
             click(*dialog, "导出");
         }},
        {"Return on its row",
         [&](const QModelIndex& row) {
             list().setFocus();
             list().setCurrentIndex(row);
             press("Return");
         }},
        {"double-clicked",
         [&](const QModelIndex& row) {
             // The first click of a double-click chooses the row, the second opens it.
             clickAt(*list().viewport(), center(row));
             QTest::mouseDClick(list().viewport(), Qt::LeftButton, {}, center(row));
         }},
    };
    // The original's form, and WAV（16 位 PCM）.
    for (const auto& [picked, format] : {std::pair{"周会.wav", 0}, std::pair{"OLD4.WAV", 2}})
        for (const auto& [way, pick] : ways) {
            SCOPED_TRACE(fmt::format("{}, {}", picked, way));
            name = picked;
            replaceFile(folder / name, "mine");
            const auto asked = fmt::format("“{}”已存在，要替换它吗？", name);
            startExport("导出原音频…");
            chooseFormat(format);
            dialog->setFolder(folder.path());
            const QModelIndex row = listedRow(UiText(name));
            ASSERT_TRUE(row.isValid());
            pick(row);
            ASSERT_TRUE(shows(window(), asked));
            click(window(), "取消");
            EXPECT_TRUE(hides(window(), asked));
            EXPECT_EQ(readFile(folder / name), "mine");
            pick(row);
            ASSERT_TRUE(shows(window(), asked));
            click(window(), "替换");
            ASSERT_TRUE(waitUntil([&] { return !app->activity.facts().isExporting; }));
            EXPECT_TRUE(shows(window(), fmt::format("已导出到“{}”", name)));
            EXPECT_TRUE(readFile(folder / name).starts_with("RIFF"));
            EXPECT_EQ(listFolder(FileDescriptor::open(folder.path(), O_RDONLY)).size(), 1u);
            std::filesystem::remove(folder / name);
        }
}

// The export through the desktop's own chooser, from a stand-in of its portal.
class ExportThroughTheDesktop : public ExportJourney {
protected:
    ExportThroughTheDesktop() { portal.offer(); }

    void exportAudio() {
        click(window(), "分享与导出");
        choose("导出原音频…");
    }
    bool exported() {
        return waitUntil([&] { return !app->activity.facts().isExporting; });
    }

    ChooserPortal portal;
};

// Each form is a filter of the request; the one picked is written, unless the name typed names another, which is kept
// as it was typed.
TEST_F(ExportThroughTheDesktop, WritesTheFormPickedOrNamed) {
    const Sound sound = tone(440, 1);
    launchWith("会议", sound);
    portal.choose(folder / "会议.wav", "FLAC（无损）");
    exportAudio();
    ASSERT_TRUE(exported());
    EXPECT_EQ(portal.method, "SaveFile");
    EXPECT_EQ(portal.options.value("current_name").toString(), "会议.wav");
    const std::vector<ChooserPortal::Filter> forms{{"原始文件（.wav）", {"*.[wW][aA][vV]"}},
                                                   {"M4A（AAC）", {"*.[mM]4[aA]"}},
                                                   {"WAV（16 位 PCM）", {"*.[wW][aA][vV]"}},
                                                   {"FLAC（无损）", {"*.[fF][lL][aA][cC]"}}};
    EXPECT_EQ(portal.filters(), forms);
    EXPECT_TRUE(shows(window(), "已导出到“会议.flac”"));
    EXPECT_TRUE(readFile(folder / "会议.flac").starts_with("fLaC"));
    EXPECT_EQ(readSound(folder / "会议.flac").frames(), sound.frames());
    EXPECT_FALSE(exists(folder / "会议.wav"));

    const std::tuple<const char*, const char*, const char*> named[] = {{"纪要.FLAC", "纪要.FLAC", "fLaC"},
                                                                       {"纪要.m4a", "纪要.m4a", "ftyp"}};
    for (const auto& [typed, written, begins] : named) {
        portal.choose(folder / typed, "原始文件（.wav）");
        exportAudio();
        ASSERT_TRUE(exported());
        EXPECT_THAT(readFile(folder / written), testing::HasSubstr(begins)) << typed;
    }
}

// The desktop's chooser asks itself before a name picked there is replaced; one that gains its extension afterwards is
// asked about by the program.
TEST_F(ExportThroughTheDesktop, AsksOnlyAboutAFileThatTheDesktopHasNotAskedAbout) {
    launchWith("会议");
    replaceFile(folder / "会议.flac", "mine");
    portal.choose(folder / "会议", "FLAC（无损）");
    exportAudio();
    ASSERT_TRUE(shows(window(), "“会议.flac”已存在，要替换它吗？"));
    click(window(), "取消");
    ASSERT_TRUE(exported());
    EXPECT_EQ(readFile(folder / "会议.flac"), "mine");

    portal.choose(folder / "会议.flac", "FLAC（无损）");
    exportAudio();
    ASSERT_TRUE(exported());
    EXPECT_TRUE(readFile(folder / "会议.flac").starts_with("fLaC"));
}

// A file picked in the desktop's chooser, in a folder that then stops answering: the program's look at it shows the
// banner of the export with its 取消, which ends the export at once and says why.
TEST_F(ExportThroughTheDesktop, ShowsTheExportWithItsCancelWhileTheFolderPickedIsLookedAt) {
    launchWith("会议");
    const FailingDisk disk{folder / "remote"};
    const auto held = disk.mount() / "notes";
    makeFolders(held);
    disk.holdCallsOn(held);
    portal.choose(held / "会议.wav", "原始文件（.wav）");
    exportAudio();
    ASSERT_TRUE(waitUntil([&] { return disk.heldCalls() > 0; }));
    EXPECT_TRUE(shows(window(), "正在导出“会议.wav”…"));
    screenshot(window(), "export-desktop-target-held");
    click(window(), "取消");
    EXPECT_TRUE(shows(window(), "导出已取消，所在位置没有响应"));
    EXPECT_TRUE(exported());
    disk.letCallsGo();
    ASSERT_TRUE(waitUntil([] { return threadsLeftWaiting() == 0; }));
    EXPECT_THAT(listFolder(FileDescriptor::open(held, O_RDONLY)), testing::IsEmpty());
}

// A desktop chooser that takes the request and never answers: the window says so and offers the program's own, which
// is also offered once the portal has gone or failed; the export can be backed out of, and a quit asks nothing.
TEST_F(ExportThroughTheDesktop, ADesktopChooserThatNeverAnswersLeavesTheProgramsOwnAndTheQuit) {
    launchWith("会议");
    portal.answers = false;
    exportAudio();
    ASSERT_TRUE(shows(window(), "正在打开系统的文件选择器…"));
    screenshot(window(), "desktop-chooser-wait");
    click(window(), "使用 Orvane 的文件选择器");
    dialog = &dynamic_cast<FileChooser&>(openSheet());
    EXPECT_TRUE(waitUntil([&] { return portal.closed.contains("/request/"); }));
    saveAs(folder / "会议.wav");
    ASSERT_TRUE(exported());
    EXPECT_TRUE(readFile(folder / "会议.wav").starts_with("RIFF"));

    // Gone while it holds the request.
    exportAudio();
    ASSERT_TRUE(shows(window(), "正在打开系统的文件选择器…"));
    portal.leave();
    ASSERT_TRUE(shows(window(), "系统的文件选择器已退出"));
    EXPECT_TRUE(shows(window(), "使用 Orvane 的文件选择器"));
    screenshot(window(), "desktop-chooser-left");
    click(window(), "取消");
    ASSERT_TRUE(exported());
    EXPECT_TRUE(hides(window(), "系统的文件选择器已退出"));
    EXPECT_TRUE(find(window(), "分享与导出").isEnabled());

    // Saying that the request failed.
    portal.offer();
    portal.answers = true;
    portal.response = 2;
    exportAudio();
    ASSERT_TRUE(shows(window(), "系统的文件选择器未能打开"));
    click(window(), "使用 Orvane 的文件选择器");
    dialog = &dynamic_cast<FileChooser&>(openSheet());
    press("Escape");
    ASSERT_TRUE(exported());
    EXPECT_TRUE(hides(window(), "系统的文件选择器未能打开"));

    portal.answers = false;
    exportAudio();
    ASSERT_TRUE(shows(window(), "正在打开系统的文件选择器…"));
    press("Ctrl+Q");
    EXPECT_FALSE(app->quitGate.prompt());
    EXPECT_EQ(quitsApproved, 1);
}

TEST_F(ExportJourney, ARefusedOrCancelledExportSaysSo) {
    launchWith("会议");
    const Path inLibrary = app->session.library()->paths().root() / "会议.wav";
    startExport("导出原音频…");
    saveAs(inLibrary);
    EXPECT_TRUE(shows(window(), "导出失败，原文件与资料保留"));
    EXPECT_FALSE(exists(inLibrary));

    startExport("导出原音频…");
    app->exports.cancel();
    EXPECT_TRUE(shows(window(), "导出已取消，原文件保留"));
    EXPECT_TRUE(hides(window(), "格式："));
}

TEST_F(ExportJourney, ASpanIsHeardAndSavedAsANewRecordingOfExactlyItsFrames) {
    PrivateSoundServer server;
    const Uuid source = launchWith("访谈", tone(440, 3, {48000, 1}, 0.3f) + tone(880, 13));
    click(window(), "编辑与裁剪音频");
    openSheet();
    setBoundary("起点", "2.5");
    setBoundary("终点", "1");
    EXPECT_TRUE(shows(window(), "选区 0.1 秒"));
    setBoundary("终点", "2.9");
    server.listen();
    click(window(), "试听选区");
    ASSERT_TRUE(waitUntil([&] {
        return app->playback.snapshot().status != PlaybackStatus::playing && app->playback.snapshot().position > 2.8;
    }));
    const Sound heard = server.heard();
    EXPECT_GT(heard.secondsOf(440), 0.2);
    EXPECT_LT(heard.secondsOf(880), 0.05);

    setBoundary("终点", "14.8");
    EXPECT_TRUE(shows(window(), "选区 12.3 秒"));
    screenshot(window(), "editor");
    click(window(), "另存为新录音");
    ASSERT_TRUE(waitUntil([&] { return selectedTitle() == "访谈 · 剪辑" && app->playback.available(); }));
    EXPECT_TRUE(hides(window(), "原录音和转写将保留"));
    EXPECT_EQ(app->browser.selectedItem()->local.metadata->frameCount(), 590'400);
    clickRow("访谈");
    EXPECT_EQ(app->browser.selectedID(), source);
    EXPECT_EQ(app->browser.selectedItem()->recording.duration, 16);
}

TEST_F(ExportJourney, ASpanSavedOnAFullDiskSaysSoAndKeepsTheEditor) {
    const SmallDisk disk(app.services.libraryFolder, "16m");
    launchWith("访谈", tone(440, 3));
    chooseCommand(window(), "编辑音频…");
    openSheet();
    disk.fill();
    click(window(), "另存为新录音");
    EXPECT_TRUE(shows(window(), "磁盘空间不足，未能保存副本。原录音未修改。"));
    disk.free();
    press("Esc");
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(ExportJourney, StoppingASaveKeepsTheEditorAndAddsNothing) {
    launchWith("访谈");
    chooseCommand(window(), "编辑音频…");
    openSheet();
    app->audioEditing.save();
    app->audioEditing.stopSaving();
    EXPECT_TRUE(shows(window(), "已停止保存，原录音未修改。"));
    press("Esc");
    EXPECT_TRUE(hides(window(), "原录音和转写将保留"));
    EXPECT_FALSE(app->activity.facts().editingAudio);
    EXPECT_EQ(rows().size(), 1u);
}

// Only one or two channels are cut: the editor says so as it opens, and offers no save that would fail.
TEST_F(ExportJourney, ASurroundRecordingIsSaidToBeUncuttableAsTheEditorOpens) {
    launch();
    const auto surround = tone(440, 3, {48000, 6});
    const std::pair<const char*, Path> files[] = {
        {"环绕 Opus", encodeSound(app.home / "环绕 Opus.opus", surround, {"-c:a", "libopus"})},
        {"环绕 FLAC", encodeSound(app.home / "环绕 FLAC.flac", surround)}};
    for (const auto& [title, file] : files)
        app->session.library()->importAudio(file);
    app->browser.requestRefresh();
    for (const auto& [title, file] : files) {
        clickRow(title);
        ASSERT_TRUE(waitUntil([&] { return app->playback.available(); }));
        chooseCommand(window(), "编辑音频…");
        openSheet();
        EXPECT_TRUE(shows(window(), "这条录音有 6 个声道，只能剪辑单声道或立体声的录音。"));
        EXPECT_FALSE(find(window(), "另存为新录音").isEnabled());
        press("Esc");
        EXPECT_TRUE(hides(window(), "原录音和转写将保留"));
    }
    EXPECT_EQ(rows().size(), 2u);
}

} // namespace
} // namespace orvane::test
