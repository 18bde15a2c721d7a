#include "CaptureJourney.h"
#include "support/platform/FailingDisk.h"
#include "support/platform/HeldThread.h"
#include "support/ui/PrivateScreen.h"

#include <cmath>
#include <csignal>
#include <fstream>
#include <iostream>
#include <ranges>
#include <sstream>
#include <thread>

namespace orvane::test {
namespace {

// The real program on an X server of its own, driven by real key presses and clicks.
class ProgramJourney : public CaptureJourney {
protected:
    // Returns with the program recording, and 4.5 seconds of a tone heard by each of its sources.
    void startRecording() {
        const QPoint sourceMenu = placeOf("音源：麦克风");
        program = screen.startProgram(app.services);
        screen.waitForWindows(*program, 1);
        const std::string main = screen.firstWindowOf(*program);
        screen.xdotool({"windowfocus", "--sync", main});
        screen.xdotool({"mousemove", "--window", main, std::to_string(sourceMenu.x()), std::to_string(sourceMenu.y()),
                        "click", "1"});
        screen.waitForWindows(*program, 2);
        for (int step = 0; step <= static_cast<int>(mode); ++step)
            screen.xdotool({"key", "Down"});
        screen.xdotool({"key", "Return"});
        screen.waitForWindows(*program, 1);

        // Ctrl+N does nothing until the library is open, and Return answers the source picker, on the whole system or
        // on the first application below it.
        ASSERT_TRUE(waitUntil([&] {
            const auto open = screen.windowsOf(*program);
            if (open.size() == 1)
                screen.xdotool({"windowfocus", open.back(), "key", "ctrl+n", "sleep", "0.2"});
            else if (oneApplication)
                screen.xdotool({"windowfocus", open.back(), "key", "Down", "Return", "sleep", "0.2"});
            else
                screen.xdotool({"windowfocus", open.back(), "key", "Return", "sleep", "0.2"});
            return hasFileIn("CaptureStaging") || hasFileIn("SourceStaging");
        }));
        waitForEnd(*sound.playIntoMicrophone(tone(voice, toneSeconds) + silence(0.3)));
    }

    // The program has ended; the next launch lists one recording.
    LibraryItemPtr reopen() {
        launch();
        if (app->browser.items().size() != 1)
            throw std::runtime_error("not one recording: " + visibleText(window()));
        const auto item = app->browser.items().front();
        EXPECT_EQ(item->sourceCapture ? item->sourceCapture->timeline.selection().mode()
                                      : CaptureSourceMode::microphone,
                  mode);
        return item;
    }

    // What was saved: the recording of the microphone, or each source's own track.
    std::vector<Sound> tracksOf(const LibraryItem& item) {
        std::vector<Sound> tracks;
        if (mode == CaptureSourceMode::microphone)
            tracks.push_back(soundOf(item));
        else
            for (const auto role : rolesOf(mode))
                tracks.push_back(soundOf(item, role));
        return tracks;
    }

    // For how long the tone is heard in what was saved. In mode both the room is heard twice, by the microphone and as
    // a program's sound, and the mix of the two copies is silent where they lie half a period apart: so a capture of
    // sources is measured in each source's own track.
    double toneHeardIn(const LibraryItem& item) {
        if (mode == CaptureSourceMode::microphone)
            return soundOf(item).secondsOf(voice);
        return std::ranges::min(rolesOf(mode) |
                                std::views::transform([&](auto role) { return soundOf(item, role).secondsOf(voice); }));
    }

    // The room plays a mark of a second and then silence throughout, so that no playback begins or ends in the stall;
    // a second after the mark the program is stopped for `stall`. Returns the room's player, and when it was stopped.
    std::pair<std::unique_ptr<ChildProcess>, std::chrono::steady_clock::time_point>
    stopAfterTheMark(std::chrono::seconds stall) {
        auto room = sound.playIntoMicrophone(tone(music, 1) + silence(static_cast<double>(stall.count()) + 10));
        std::this_thread::sleep_for(2s);
        const auto stopped = std::chrono::steady_clock::now();
        program->signal(SIGSTOP);
        std::this_thread::sleep_for(stall);
        return {std::move(room), stopped};
    }

    // The newest recording says that it may be incomplete, and holds after the mark, which ended a second before the
    // program was stopped, at least the time it was held up and at most the time until it ended: the stall as
    // silence after what the server kept, and the moment that stopping took, a busy machine's moment.
    void expectTheStallAsSilenceAfterTheMark(std::chrono::duration<double> heldUp,
                                             std::chrono::duration<double> untilEnd) {
        launch();
        const auto items = app->browser.items();
        const auto item = *std::ranges::max_element(items, {}, [](const auto& each) { return each->local.createdAt; });
        EXPECT_EQ(item->local.captureKind, CaptureSaveKind::partial);
        for (const Sound& track : tracksOf(*item)) {
            const auto heard = track.spanOf(music);
            ASSERT_TRUE(heard);
            const double after = track.seconds() - heard->second;
            EXPECT_GT(after, heldUp.count() + 0.5);
            EXPECT_LT(after, untilEnd.count() + 1.5);
        }
    }

    // Where the button of that accessible name is while the window records `sources`, after which the library holds a
    // recording.
    QPoint placeWhileRecording(const UiText& name, CaptureSourceMode sources = CaptureSourceMode::microphone) {
        launch();
        record(sources);
        const QWidget& button = find(window(), name);
        const QPoint place = button.mapTo(&window(), button.rect().center());
        recordFor(0.3);
        finish();
        application.reset();
        app.quit();
        return place;
    }

    bool hasFileIn(const char* folder) const { return !is_empty(app.services.libraryFolder / folder); }

    // Clicks the program's window at `place`, and again after `pause` seconds when there is one.
    void clickProgramAt(QPoint place, const char* pause = nullptr) {
        std::vector<std::string> arguments{"mousemove",
                                           "--window",
                                           screen.firstWindowOf(*program),
                                           std::to_string(place.x()),
                                           std::to_string(place.y()),
                                           "click",
                                           "1"};
        if (pause)
            arguments.insert(arguments.end(), {"sleep", pause, "click", "1"});
        screen.xdotool(arguments);
    }

    // Where the control of that accessible name is in the idle window.
    QPoint placeOf(const UiText& name) {
        launch();
        const QWidget& control = find(window(), name);
        const QPoint place = control.mapTo(&window(), control.rect().center());
        application.reset();
        app.quit();
        return place;
    }

    static constexpr double toneSeconds = 4.5;
    CaptureSourceMode mode = CaptureSourceMode::microphone;
    // Of system audio: the room's player alone, which must be playing when the recording starts.
    bool oneApplication = false;
    PrivateScreen screen;
    std::unique_ptr<ChildProcess> program;
};

TEST_F(ProgramJourney, ClosingTheWindowSavesAndLeavesNoProcess) {
    startRecording();
    screen.xdotool({"windowfocus", "--sync", screen.firstWindowOf(*program), "key", "ctrl+w"});
    waitForEnd(*program);
    EXPECT_EQ(program->exitStatus(), 0);
    EXPECT_EQ(reopen()->local.captureKind, CaptureSaveKind::complete);
}

// A hurried hand clicks 完成 twice; the record button that takes its place must not take the second click.
class SecondClickOnFinish : public ProgramJourney, public testing::WithParamInterface<const char*> {};

TEST_P(SecondClickOnFinish, StartsNothing) {
    const QPoint finish = placeWhileRecording("完成录音");
    startRecording();
    clickProgramAt(finish, GetParam());
    // Whatever the clicks started, closing the window saves.
    screen.xdotool({"windowfocus", "--sync", screen.firstWindowOf(*program), "key", "ctrl+w"});
    waitForEnd(*program);
    launch();
    EXPECT_EQ(app->browser.items().size(), 2u) << "one recording before, and the one that the first click saved";
    for (const auto& item : app->browser.items())
        EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
}

INSTANTIATE_TEST_SUITE_P(Pauses, SecondClickOnFinish, testing::Values("0.15", "0.4"),
                         [](const auto& info) { return std::string(info.param).replace(1, 1, "_"); });

// A hurried hand clicks 开始录音 twice; neither 暂停 nor 完成, which take its place, may take the second click.
class SecondClickOnStart : public ProgramJourney, public testing::WithParamInterface<const char*> {};

TEST_P(SecondClickOnStart, NeitherPausesNorStops) {
    const QPoint start = placeOf("开始录音");
    const TemporaryFolder logs("log-");
    program = screen.startProgram(app.services, {}, logs / "orvane.log");
    // 开始录音 does nothing until the services are there.
    ASSERT_TRUE(waitUntil([&] { return readFile(logs / "orvane.log").contains("services ready"); }));
    clickProgramAt(start, GetParam());
    ASSERT_TRUE(waitUntil([&] { return hasFileIn("CaptureStaging"); }));
    waitForEnd(*sound.playIntoMicrophone(tone(call, 1.5) + silence(0.3)));
    screen.xdotool({"windowfocus", "--sync", screen.firstWindowOf(*program), "key", "ctrl+w"});
    waitForEnd(*program);
    const auto item = reopen();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
    EXPECT_GT(soundOf(*item).secondsOf(call), 1.2) << "the recording that the first click started heard what followed";
}

INSTANTIATE_TEST_SUITE_P(Pauses, SecondClickOnStart, testing::Values("0.15", "0.5"),
                         [](const auto& info) { return std::string(info.param).replace(1, 1, "_"); });

// Ctrl+Q typed on the window of the stopped program asks whether to stop the recording once it goes on; what was typed
// and clicked after it waited with it and reaches the question, not the window under it. Return stops, saves and
// quits; Escape goes on recording, and 暂停 clicked between the two pauses nothing.
class KeysAfterQuitOnTheStoppedWindow : public ProgramJourney, public testing::WithParamInterface<const char*> {};

TEST_P(KeysAfterQuitOnTheStoppedWindow, AnswerItsQuestion) {
    const std::string key = GetParam();
    const QPoint pause = placeWhileRecording("暂停");
    startRecording();
    screen.xdotool({"windowfocus", "--sync", screen.firstWindowOf(*program)});
    program->signal(SIGSTOP);
    screen.xdotool({"key", "ctrl+q"});
    if (key == "Escape")
        clickProgramAt(pause);
    screen.xdotool({"key", key});
    program->signal(SIGCONT);
    if (key == "Escape") {
        waitForEnd(*sound.playIntoMicrophone(tone(call, 3) + silence(0.3)));
        screen.xdotool({"windowfocus", "--sync", screen.firstWindowOf(*program), "key", "ctrl+w"});
    }
    waitForEnd(*program);
    EXPECT_EQ(program->exitStatus(), 0);
    launch();
    const auto items = app->browser.items();
    ASSERT_EQ(items.size(), 2u);
    const auto item = *std::ranges::max_element(items, {}, [](const auto& each) { return each->local.createdAt; });
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
    if (key == "Escape")
        EXPECT_GT(soundOf(*item).secondsOf(call), 2.0);
}

// The question is up but the window under it has the focus: before the window system gives the question the focus,
// or after a click gave it back to that window (which Qt hands on to the question, while the keys already typed still
// come to the window). The keys answer the question either way.
class KeysUnderTheQuitQuestion : public ProgramJourney,
                                 public testing::WithParamInterface<std::tuple<const char*, bool>> {};

TEST_P(KeysUnderTheQuitQuestion, AnswerIt) {
    const auto [key, questionHadTheFocus] = GetParam();
    startRecording();
    // A Ctrl+N that came as the recording started may still show its tip, a window of its own.
    screen.waitForWindows(*program, 1);
    const std::string window = screen.firstWindowOf(*program);
    screen.xdotool({"windowfocus", "--sync", window, "key", "ctrl+q"});
    screen.waitForWindows(*program, 2);
    if (questionHadTheFocus)
        ASSERT_TRUE(waitUntil([&] {
            std::istringstream focus(screen.xdotool({"getwindowfocus"}));
            std::string id;
            const auto windows = screen.windowsOf(*program);
            return focus >> id && id != window && std::ranges::find(windows, id) != windows.end();
        })) << "the question never has the focus";
    screen.xdotool({"windowfocus", "--sync", window, "key", key});
    if (std::string_view(key) == "Escape") {
        screen.waitForWindows(*program, 1);
        screen.xdotool({"windowfocus", "--sync", window, "key", "ctrl+w"});
    }
    waitForEnd(*program);
    EXPECT_EQ(program->exitStatus(), 0);
    launch();
    const auto items = app->browser.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front()->local.captureKind, CaptureSaveKind::complete);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeysUnderTheQuitQuestion,
                         testing::Combine(testing::Values("Return", "Escape"), testing::Bool()), [](const auto& info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "AfterTheQuestionHadTheFocus" : "BeforeItHasIt");
                         });

INSTANTIATE_TEST_SUITE_P(Keys, KeysAfterQuitOnTheStoppedWindow, testing::Values("Return", "Escape"),
                         [](const auto& info) { return std::string(info.param); });

// The library on a mount whose server goes under the program's recording and comes back: Ctrl+Q › 停止并退出, or
// SIGTERM, then saves what reached the folder and the program ends; after a kill the next launch recovers it.
class ProgramOnACutOffLibrary : public ProgramJourney, public testing::WithParamInterface<const char*> {
protected:
    ~ProgramOnACutOffLibrary() override {
        application.reset();
        app.quit();
    }

    FailingDisk disk{app.home / "data/Orvane"};
};

TEST_P(ProgramOnACutOffLibrary, EndsWithWhatReachedTheFolderOnceItIsBack) {
    const std::string way = GetParam();
    startRecording();
    disk.loseServer();
    // Heard after the loss, so not in the recording: the program has met the loss before it is ended.
    waitForEnd(*sound.playIntoMicrophone(tone(call, 1) + silence(0.3)));
    screen.screenshot("program-library-cut-off");
    disk.bringServerBack();
    if (way == "quit")
        screen.xdotool({"windowfocus", "--sync", screen.firstWindowOf(*program), "key", "ctrl+q", "key", "Return"});
    else
        program->signal(way == "term" ? SIGTERM : SIGKILL);
    waitForEnd(*program);
    if (way != "kill")
        EXPECT_EQ(program->exitStatus(), 0);
    const auto item = reopen();
    EXPECT_EQ(item->local.captureKind, way == "kill" ? CaptureSaveKind::recovered : CaptureSaveKind::partial);
    EXPECT_GT(toneHeardIn(*item), toneSeconds - 0.5);
    EXPECT_LT(soundOf(*item).secondsOf(call), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Ways, ProgramOnACutOffLibrary, testing::Values("quit", "term", "kill"),
                         [](const auto& info) { return std::string(info.param); });

class ProgramInEachMode : public ProgramJourney, public testing::WithParamInterface<CaptureSourceMode> {
protected:
    ProgramInEachMode() { mode = GetParam(); }
};

TEST_P(ProgramInEachMode, AfterAKillTheNextLaunchRecoversWhatWasWrittenAndLeavesNothingToCleanUp) {
    startRecording();
    program->signal(SIGKILL);
    waitForEnd(*program);
    const auto item = reopen();
    // The open chunks join the recording, so no part of it is left for the user to look at.
    EXPECT_EQ(app->notice.text(), "已恢复 1 段录音，可能不完整");
    EXPECT_FALSE(hasFileIn("CaptureStaging") || hasFileIn("SourceStaging"));
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::recovered);
    // Lost: what had not yet reached the disk, which a busy machine may hold back for up to two seconds.
    EXPECT_GT(toneHeardIn(*item), toneSeconds - 2);
}

TEST_P(ProgramInEachMode, SigtermSavesEverythingAndExitsWithZero) {
    startRecording();
    program->signal(SIGTERM);
    waitForEnd(*program);
    EXPECT_EQ(program->exitStatus(), 0);
    const auto item = reopen();
    EXPECT_EQ(app->notice.text(), std::nullopt);
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
    EXPECT_GT(toneHeardIn(*item), toneSeconds - 0.5);
}

// Stopped for longer than the sound server keeps a stream's audio, as a debugger or a machine that freezes stops it:
// the program takes what the server kept, and what it dropped stays a gap in its place, in a recording that says so
// and goes on, for nothing slept. The room plays one sound throughout, so that its two marks lie as far apart in each
// track as they did in the air; a third begins just before the program goes on, and what was heard of it lies whole
// after the gap, none of it before the silence for what the server dropped. The server keeps some twenty seconds of a
// microphone alone, which with the silence for the rest of a minute is more than the program keeps of a stream; and
// half a minute is longer than a slow disk may hold back the sources.
TEST_P(ProgramInEachMode, AStallKeepsWhatTheServerHeldAndTheGapInItsPlace) {
    const auto stall = mode == CaptureSourceMode::microphone ? 60s : 35s;
    const double apart = static_cast<double>(stall.count()) + 12;
    constexpr double goesOn = 900;
    const double untilGoesOn = static_cast<double>(stall.count()) + 0.5;
    startRecording();
    const auto room = sound.playIntoMicrophone(tone(music, 2) + silence(untilGoesOn) + tone(goesOn, 3) +
                                               silence(apart - untilGoesOn - 3) + tone(call, 1) + silence(0.5));
    std::this_thread::sleep_for(3s);
    program->signal(SIGSTOP);
    std::this_thread::sleep_for(stall);
    program->signal(SIGCONT);
    waitForEnd(*room);
    screen.xdotool({"windowfocus", "--sync", screen.firstWindowOf(*program), "key", "ctrl+w"});
    waitForEnd(*program);
    EXPECT_EQ(program->exitStatus(), 0);

    const auto item = reopen();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::partial);
    for (const Sound& track : tracksOf(*item)) {
        const auto first = track.spanOf(music);
        const auto second = track.spanOf(call);
        ASSERT_TRUE(first && second);
        EXPECT_NEAR(second->first - first->second, apart, 0.4);
        EXPECT_NEAR(track.secondsOf(call), 1, 0.15);
        const auto resumed = track.spanOf(goesOn);
        ASSERT_TRUE(resumed);
        EXPECT_GT(track.secondsOf(goesOn), 1);
        // Whole: a busy machine may put pauses into it, but not the stall.
        EXPECT_LT(resumed->second - resumed->first, track.secondsOf(goesOn) + 1) << "from " << resumed->first;
    }
}

// 暂停 clicked on the window of the stopped program waits for it, as a click on a frozen window does, and reaches it as
// soon as it goes on, before the audio of the moment has told what the server dropped: all the time until then stays
// in the recording, the stall as silence after what the server kept, and the recording says that it may be
// incomplete. The stall is longer than the server keeps of a microphone alone, and than a slow disk may hold back the
// sources.
TEST_P(ProgramInEachMode, APauseThatWaitedForTheStoppedProgramKeepsTheStallAsSilence) {
    const auto stall = mode == CaptureSourceMode::microphone ? 30s : 35s;
    const QPoint pause = placeWhileRecording("暂停", mode);
    startRecording();
    const auto [room, stopped] = stopAfterTheMark(stall);
    clickProgramAt(pause);
    std::this_thread::sleep_for(1s);
    program->signal(SIGCONT);
    const std::chrono::duration<double> heldUp = std::chrono::steady_clock::now() - stopped;
    screen.xdotool({"windowfocus", "--sync", screen.firstWindowOf(*program), "key", "ctrl+w"});
    waitForEnd(*program);
    EXPECT_EQ(program->exitStatus(), 0);
    expectTheStallAsSilenceAfterTheMark(heldUp, std::chrono::steady_clock::now() - stopped);
}

// A terminal that goes away while the program is stopped in it sends SIGHUP and then SIGCONT: the program saves and
// quits as soon as it goes on, before the audio of the moment has told what the server dropped, and keeps the stall
// as silence after what the server kept, in a recording that says that it may be incomplete.
TEST_P(ProgramInEachMode, AHangupOfTheStoppedProgramKeepsTheStallAsSilence) {
    const auto stall = mode == CaptureSourceMode::microphone ? 30s : 35s;
    startRecording();
    const auto [room, stopped] = stopAfterTheMark(stall);
    program->signal(SIGHUP);
    program->signal(SIGCONT);
    const std::chrono::duration<double> heldUp = std::chrono::steady_clock::now() - stopped;
    waitForEnd(*program);
    EXPECT_EQ(program->exitStatus(), 0);
    expectTheStallAsSilenceAfterTheMark(heldUp, std::chrono::steady_clock::now() - stopped);
}

// 完成 clicked on the window of the stopped program reaches it as it goes on, while the sound server, slow after the
// stop, sends the audio in bursts: the microphone gives up waiting for the audio of the moment to tell what the server
// dropped, while the server may still be sending what it kept. The finish waits for that, and the stall counts in
// full, as silence after what the server kept and before the audio heard later, so that the room's two marks lie as
// far apart in the recording as they did in the air. The stall is longer than the server keeps of a microphone alone.
TEST_F(ProgramJourney, AGapToldOnlyAfterAFinishThatWaitedForTheStoppedProgramCountsInFullBeforeTheLaterAudio) {
    constexpr auto stall = 30s;
    // The second mark begins a second after the program goes on, before the microphone gives up.
    const double apart = static_cast<double>(stall.count()) + 2;
    const QPoint finish = placeWhileRecording("完成录音");
    startRecording();
    const auto room = sound.playIntoMicrophone(tone(music, 1) + silence(apart) + tone(call, 1) + silence(1));
    std::this_thread::sleep_for(2s);
    program->signal(SIGSTOP);
    std::this_thread::sleep_for(stall);
    clickProgramAt(finish);
    const ChildProcess slowServer(
        {"/bin/sh", "-c",
         fmt::format("for i in $(seq 30); do kill -STOP {0}; sleep 0.12; kill -CONT {0}; sleep 0.03; done",
                     sound.processID())});
    program->signal(SIGCONT);
    waitForEnd(slowServer);
    waitForEnd(*room);
    screen.xdotool({"windowfocus", "--sync", screen.firstWindowOf(*program), "key", "ctrl+w"});
    waitForEnd(*program);
    EXPECT_EQ(program->exitStatus(), 0);

    launch();
    const auto items = app->browser.items();
    const auto item = *std::ranges::max_element(items, {}, [](const auto& each) { return each->local.createdAt; });
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::partial);
    const Sound track = soundOf(*item);
    const auto first = track.spanOf(music);
    ASSERT_TRUE(first);
    // The finish keeps all that was heard until it was acted on, after the program went on, a second before the second
    // mark began: a busy machine may act on it only after that mark, or before, and the recording ends there.
    EXPECT_GT(track.seconds(), first->second + apart - 1.5);
    if (const auto second = track.spanOf(call))
        EXPECT_NEAR(second->first - first->second, apart, 0.5);
    else
        EXPECT_LT(track.seconds(), first->second + apart + 0.5);
}

// 暂停 and then 继续 at the same place, both clicked on the window of the stopped program, wait for it and reach it
// together as it goes on, the second while the first is still under way, as the microphone waits for the audio of the
// moment: the time between them is that moment, so nothing is left out, and what the room plays as the program goes
// on is recorded whole. A busy machine may still be handing on the backlog of the stop when the window is closed: the
// close keeps all that was heard until it, and nothing after it. In each mode of sources, and of one application: the
// room's player.
class QueuedPauseAndResume : public ProgramJourney,
                             public testing::WithParamInterface<std::pair<CaptureSourceMode, bool>> {
protected:
    QueuedPauseAndResume() { std::tie(mode, oneApplication) = GetParam(); }
};

TEST_P(QueuedPauseAndResume, LeaveOutNothingHeardAfterTheStop) {
    const QPoint pause = placeWhileRecording("暂停", mode);
    const auto player = oneApplication ? sound.playIntoMicrophone(silence(600)) : nullptr;
    startRecording();
    program->signal(SIGSTOP);
    std::this_thread::sleep_for(25s);
    clickProgramAt(pause, "1.5");
    std::this_thread::sleep_for(1s);
    program->signal(SIGCONT);
    constexpr double plays = 8;
    waitForEnd(*sound.playIntoMicrophone(tone(call, plays) + silence(0.3)));
    const auto played = std::chrono::steady_clock::now();
    screen.xdotool({"windowfocus", "--sync", screen.firstWindowOf(*program), "key", "ctrl+w"});
    const std::chrono::duration<double> untilClosed = std::chrono::steady_clock::now() - played;
    waitForEnd(*program);
    EXPECT_EQ(program->exitStatus(), 0);

    launch();
    const auto items = app->browser.items();
    const auto item = *std::ranges::max_element(items, {}, [](const auto& each) { return each->local.createdAt; });
    if (oneApplication)
        EXPECT_EQ(item->sourceCapture->timeline.selection().scopeLabel(), "所选应用音频");
    for (const Sound& track : tracksOf(*item)) {
        EXPECT_NEAR(track.secondsOf(call), plays, 0.05);
        const auto heard = track.spanOf(call);
        ASSERT_TRUE(heard);
        EXPECT_NEAR(heard->second - heard->first, plays, 0.05);
        // Nothing after the close: the silence after the call, the time until the close, and a busy machine's moment.
        EXPECT_LT(track.seconds() - heard->second, 0.3 + untilClosed.count() + 1.5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, QueuedPauseAndResume,
    testing::Values(std::pair{CaptureSourceMode::microphone, false}, std::pair{CaptureSourceMode::system, false},
                    std::pair{CaptureSourceMode::both, false}, std::pair{CaptureSourceMode::system, true}),
    [](const auto& info) {
        return std::string(rawValue(info.param.first)) + (info.param.second ? "_oneApplication" : "");
    });

// How the threads of the system audio come to a stop of the program: as they come, or held so that its reader comes
// to it in the order that a loaded machine gives now and then. Its sound thread tells what it saw of the stop.
enum class ReaderOrder {
    asItComes,
    // It goes on more than a second after the sound thread has run again, and with it the news of the stop.
    late,
    // The stop lands after it has looked at the clock, before it polls the playbacks with what it read, which it does
    // once the sound thread has run again for a moment.
    stoppedBetweenClockAndPoll,
    // So held already before the playback begins: the stream that the sound thread opens on it has taken its first
    // audio in, and none of it has been read, when the stop lands.
    heldBeforeItsFirstRead,
};

// A program that plays while this one is stopped, as a meeting's voices, a notification or a voice message do: its
// output's monitor goes on through the stop, and what the server kept of it is kept, but what the server dropped once
// the stop outlasted what it keeps is lost, and the recording says so. The server keeps some twelve seconds of it.
// Each case alone, so that no other rule counts the stall for it.
struct PlaybackInAStall {
    const char* name;
    // When it begins, from the stop, and how long it plays.
    double begins;
    double plays;
    std::chrono::seconds stall;
    // How much of it the recording holds.
    double leastHeard;
    double mostHeard;
    ReaderOrder order = ReaderOrder::asItComes;
};

class PlaybackInAStallInEachMode : public ProgramJourney,
                                   public testing::WithParamInterface<std::tuple<CaptureSourceMode, PlaybackInAStall>> {
protected:
    PlaybackInAStallInEachMode() { mode = std::get<0>(GetParam()); }

    // Holds the program's reader of the system audio where it is about to poll the playbacks, once it gets there.
    HeldThread& holdReader() {
        static constexpr auto poll = "_ZN6orvane16ApplicationAudio4pollE";
        return held_.emplace(program->id(), HeldThread::named(program->id(), "system-audio"), poll);
    }

    // Stops the program for `stall`, with its reader of the system audio coming to the stop in `order`.
    void stopProgram(std::chrono::seconds stall, ReaderOrder order) {
        if (order == ReaderOrder::stoppedBetweenClockAndPoll)
            holdReader().reach();
        program->signal(SIGSTOP);
        if (order == ReaderOrder::late)
            holdReader();
        std::this_thread::sleep_for(stall);
        const auto soundRan = runningTimeOfThreads("sound");
        program->signal(SIGCONT);
        if (!held_)
            return;
        if (order == ReaderOrder::late)
            held_->reach();
        ASSERT_TRUE(waitUntil([&] { return runningTimeOfThreads("sound") > soundRan; }));
        std::this_thread::sleep_for(order == ReaderOrder::late ? 2s : 300ms);
        held_.reset();
    }

    // How long the program's threads of that name have run.
    std::chrono::nanoseconds runningTimeOfThreads(const std::string& name) const {
        std::chrono::nanoseconds running{};
        const auto tasks = fmt::format("/proc/{}/task", program->id());
        for (const auto& task : std::filesystem::directory_iterator(tasks)) {
            std::string comm;
            std::getline(std::ifstream(task.path() / "comm"), comm);
            if (comm != name)
                continue;
            std::int64_t ran = 0;
            std::ifstream(task.path() / "schedstat") >> ran;
            running += std::chrono::nanoseconds(ran);
        }
        return running;
    }

    std::optional<HeldThread> held_;
};

TEST_P(PlaybackInAStallInEachMode, IsCountedAsLost) {
    const auto& playback = std::get<1>(GetParam());
    startRecording();
    if (playback.order == ReaderOrder::heldBeforeItsFirstRead)
        holdReader().reach();
    const TemporaryFolder folder;
    const auto clip = writeSound(folder / "clip.wav", tone(call, playback.plays));
    const ChildProcess player(
        {"/bin/sh", "-c",
         fmt::format("sleep {}; exec paplay --device=speakers {}", std::max(playback.begins, 0.0), clip.native())});
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(-playback.begins, 0.0)));
    stopProgram(playback.stall, playback.order);
    waitForEnd(player);
    screen.xdotool({"windowfocus", "--sync", screen.firstWindowOf(*program), "key", "ctrl+w"});
    waitForEnd(*program);
    EXPECT_EQ(program->exitStatus(), 0);

    const auto item = reopen();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::partial);
    const double heard = soundOf(*item, CaptureSourceRole::system).secondsOf(call);
    EXPECT_GE(heard, playback.leastHeard);
    EXPECT_LE(heard, playback.mostHeard);
}

// The stalls outlast what the server keeps, which it keeps of the first seconds of each. What a playback played in
// the rest of the stall is lost, and one that ended in the first seconds is kept whole; the microphone of both sources
// loses as much.
INSTANTIATE_TEST_SUITE_P(
    Stalls, PlaybackInAStallInEachMode,
    testing::Combine(testing::Values(CaptureSourceMode::system, CaptureSourceMode::both),
                     testing::Values(PlaybackInAStall{"BeginsInTheStopAndPlaysOn", 15, 15, 20s, 9.5, 10.3},
                                     PlaybackInAStall{"BeginsAndEndsInTheStop", 15, 4, 20s, 0, 0.05},
                                     PlaybackInAStall{"EndsInTheStop", -2, 8, 20s, 7.85, 8.05},
                                     PlaybackInAStall{"EndsInTheStopReaderLate", -2, 8, 20s, 7.85, 8.05,
                                                      ReaderOrder::late},
                                     PlaybackInAStall{"EndsInTheStopBetweenClockAndPoll", -2, 8, 20s, 7.85, 8.05,
                                                      ReaderOrder::stoppedBetweenClockAndPoll},
                                     PlaybackInAStall{"EndsInTheStopBeforeItsFirstRead", -2, 8, 20s, 7.85, 8.05,
                                                      ReaderOrder::heldBeforeItsFirstRead},
                                     PlaybackInAStall{"BeginsAndEndsInTheStopBetweenClockAndPoll", 15, 4, 20s, 0, 0.05,
                                                      ReaderOrder::stoppedBetweenClockAndPoll})),
    [](const auto& info) {
        return std::string(rawValue(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// A meeting's short freezes, of 0.3 to 3 s, with a clip of another program ending in each, as a voice message or a
// remark from a call does: the server bridges each for the microphone, and so it does for the output that the clips
// play on, whose monitor goes on through the stop. The user moves the output's volume between clips. Every clip is
// kept whole at the level it played, and the recording says that it is complete.
class ShortStopsInEachMode : public ProgramJourney, public testing::WithParamInterface<CaptureSourceMode> {
protected:
    ShortStopsInEachMode() { mode = GetParam(); }
};

TEST_P(ShortStopsInEachMode, CostNoneOfAClipThatEndsInThem) {
    constexpr std::array stops{0.3, 0.6, 1.0, 1.5, 2.0, 2.5, 3.0, 0.4, 1.2, 2.8};
    constexpr std::array volumes{100, 20, 60, 30, 100, 45, 20, 80, 25, 100};
    const auto frequencyOf = [](std::size_t clip) { return 2800 + 250 * static_cast<double>(clip); };
    const auto lengthOf = [&](std::size_t clip) { return 1.0 + stops.at(clip) / 2; };
    startRecording();
    const TemporaryFolder folder;
    for (std::size_t clip = 0; clip < stops.size(); ++clip) {
        const auto file = writeSound(folder / fmt::format("clip{}.wav", clip), tone(frequencyOf(clip), lengthOf(clip)));
        sound.control({"set-sink-volume", "speakers", fmt::format("{}%", volumes.at(clip))});
        const ChildProcess player({"paplay", "--device=speakers", "--client-name=Clip", file.native()});
        std::this_thread::sleep_for(1s);
        program->signal(SIGSTOP);
        std::this_thread::sleep_for(std::chrono::duration<double>(stops.at(clip)));
        program->signal(SIGCONT);
        waitForEnd(player);
        std::this_thread::sleep_for(1s);
    }
    screen.xdotool({"windowfocus", "--sync", screen.firstWindowOf(*program), "key", "ctrl+w"});
    waitForEnd(*program);
    EXPECT_EQ(program->exitStatus(), 0);

    const auto item = reopen();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
    const Sound system = soundOf(*item, CaptureSourceRole::system);
    for (std::size_t clip = 0; clip < stops.size(); ++clip) {
        const double kept = system.secondsOf(frequencyOf(clip));
        std::cout << fmt::format("a clip of {:.2f} s that ended in a stop of {:.1f} s: {:.2f} s kept\n", lengthOf(clip),
                                 stops.at(clip), kept);
        EXPECT_NEAR(kept, lengthOf(clip), 0.06) << "in a stop of " << stops.at(clip) << " s";
        const auto span = system.spanOf(frequencyOf(clip));
        ASSERT_TRUE(span);
        // In decibels from the tone's level as it was played, of amplitude 0.5.
        const auto heard = system.slice(span->first, span->second).channel(0);
        double sum = 0;
        for (const float sample : heard.samples)
            sum += sample * sample;
        const double level = 10 * std::log10(sum / static_cast<double>(heard.frames()) / (0.5 * 0.5 / 2));
        std::cout << fmt::format("  at {} %: {:.2f} dB\n", volumes.at(clip), level);
        EXPECT_NEAR(level, 0, 1) << "at " << volumes.at(clip) << " %";
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ShortStopsInEachMode,
                         testing::Values(CaptureSourceMode::system, CaptureSourceMode::both),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

INSTANTIATE_TEST_SUITE_P(Sources, ProgramInEachMode, testing::ValuesIn(allCases<CaptureSourceMode>()),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

} // namespace
} // namespace orvane::test
