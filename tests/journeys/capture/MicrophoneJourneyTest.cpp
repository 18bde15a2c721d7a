#include "CaptureJourney.h"
#include "core/capture/CaptureStorage.h"
#include "local/capture/CaptureAssetEvidenceStore.h"
#include "platform/database/DatabaseQueue.h"
#include "support/local/CaptureFixture.h"
#include "support/platform/SmallDisk.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolTip>

#include <thread>

namespace orvane::test {
namespace {

using enum CaptureStatus;
using testing::StartsWith;

// The library cannot be searched while a recording runs, and the field says so instead of taking typing.
TEST_F(CaptureJourney, TheSearchFieldSaysWhyItWaitsForTheRecording) {
    launch();
    record();
    auto& search = *window().findChild<QWidget*>("library-search");
    EXPECT_FALSE(search.isEnabled());
    EXPECT_EQ(search.toolTip(), "录音进行中，结束后可搜索");
    screenshot(window(), "capture-search-unavailable");
    finish();
    ASSERT_TRUE(waitUntil([&] { return search.isEnabled(); }));
    EXPECT_EQ(search.toolTip(), "");
}

// A disabled command takes no keys, so the start says why in its menu and, for Ctrl+N, at the record button.
TEST_F(CaptureJourney, AStartThatCannotBeSaysWhyWhereItWasAsked) {
    launch();
    auto importing = app->activity.hold(&ActivityFacts::isImporting);
    QAction& start = menuCommand(window(), "开始麦克风录音");
    ASSERT_TRUE(waitUntil([&] { return !start.isEnabled(); }));
    EXPECT_EQ(start.toolTip(), "正在导入音频，完成后可录音");
    press("Ctrl+N");
    ASSERT_TRUE(waitUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), "正在导入音频，完成后可录音");
    screenshot(window(), "capture-start-refused");
    importing.reset();
    QToolTip::hideText();

    record();
    press("Ctrl+N");
    ASSERT_TRUE(waitUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), "录音进行中，完成后可开始新录音");
    recordFor(0.5);
    finish();
    ASSERT_TRUE(waitUntil([&] { return start.isEnabled(); }));
    EXPECT_EQ(start.toolTip(), start.text());
}

TEST_F(CaptureJourney, CtrlNRecordsTheMicrophoneAndAPauseIsCutOut) {
    launch();
    EXPECT_TRUE(shows(window(), "麦克风 · 仅录音"));
    screenshots("capture-idle");
    const auto speaker = sound.playIntoMicrophone(tone(voice, 120));
    press("Ctrl+N");
    recordFor(3);
    click(window(), "暂停");
    waitFor(paused);
    const double beforePause = recorded();
    EXPECT_TRUE(shows(window(), "录音已暂停"));
    screenshot(window(), "capture-paused");
    waitForEnd(*sound.playIntoMicrophone(tone(call, 1)));
    EXPECT_EQ(recorded(), beforePause);

    click(window(), "继续");
    recordFor(3);
    const double beforeStop = recorded();
    const auto item = finish();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
    EXPECT_THAT(selectedTitle(), StartsWith("录音 "));
    const Sound audio = soundOf(*item);
    EXPECT_GE(audio.seconds(), beforeStop);
    EXPECT_DOUBLE_EQ(audio.seconds(), recorded());
    EXPECT_GT(audio.secondsOf(voice), 5);
    EXPECT_LT(audio.amplitudeAt(call), 0.01);

    const auto& library = *app->session.library();
    EXPECT_TRUE(
        library.database().read([&](SQLiteDatabase& db) { return CaptureAssetEvidenceStore::read(item->id(), db); }));
    EXPECT_TRUE(waitUntil([&] { return archiveFilesOf(library).empty(); }));
    EXPECT_EQ(sound.control({"list", "short", "source-outputs"}).find("protocol-native"), std::string::npos);
}

// 完成录音 pressed with the keys goes away with the recording, and hands the focus to its neighbour in the capture
// card, not to a field that would take the next keys.
TEST_F(CaptureJourney, FinishingWithTheKeysLeavesTheFocusBesideWhereItWas) {
    launch();
    app.addRecording("甲", tone(440, 2));
    clickRow("甲");
    const auto speaker = sound.playIntoMicrophone(tone(voice, 60));
    press("Ctrl+N");
    recordFor(1);
    ASSERT_TRUE(tabTo("完成录音"));
    press("Space");
    saved();
    const auto inCaptureCard = [] {
        for (const QWidget* widget = QApplication::focusWidget(); widget; widget = widget->parentWidget())
            if (widget->accessibleName() == "录音设置与操作")
                return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(inCaptureCard)) << "the focus is on " << focusName();
    EXPECT_FALSE(focusName().empty());
}

TEST_F(CaptureJourney, TheUserLooksElsewhereComesBackAndNamesTheRecording) {
    launch();
    app.addRecording("上周例会");
    const auto speaker = sound.playIntoMicrophone(tone(voice, 0.4) + silence(0.5) + tone(voice, 1, {48000, 1}, 0.05f));
    record();
    recordFor(1.5);
    screenshots("capture-recording");
    clickRow("上周例会");
    EXPECT_TRUE(shows(window(), "本机语言模型未安装 · 仅录音"));
    click(window(), "折叠侧边栏");
    screenshot(window(), "capture-elsewhere");
    click(window(), "返回当前录音");
    click(window(), app->capture.liveRecordingTitle());
    typeText("产品周会");
    chooseCommand(window(), "完成录音");
    EXPECT_EQ(saved()->local.title, "产品周会");

    record();
    app->capture.setLiveRecordingTitle(std::string(501, 'x'));
    recordFor(0.2);
    EXPECT_THAT(finish()->local.title, StartsWith("录音 "));
    EXPECT_TRUE(shows(window(), "录音已保存，标题未能更新，请重新命名。"));
}

TEST_F(CaptureJourney, AnUnpluggedMicrophoneIsReplacedByAnotherButNeverByAMonitor) {
    launch();
    const auto speaker = sound.playIntoMicrophone(tone(voice, 120));
    const auto player = sound.playAsApplication(tone(call, 120), "Call");
    record();
    recordFor(1);
    sound.unplugMicrophone();
    EXPECT_TRUE(shows(window(), "麦克风已断开，接入麦克风后自动继续"));
    screenshot(window(), "capture-unplugged");
    waitForEnd(*sound.playAsApplication(silence(0.3), "Wait"));
    const double whenUnplugged = recorded();
    waitForEnd(*sound.playAsApplication(silence(1), "Wait"));
    EXPECT_EQ(recorded(), whenUnplugged);

    sound.plugMicrophone("Headset");
    EXPECT_TRUE(shows(window(), "麦克风已切换到“Headset”，录音继续"));
    recordFor(1);
    const auto item = finish();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::partial);
    EXPECT_GT(soundOf(*item).secondsOf(voice), 1.2);
    EXPECT_LT(soundOf(*item).secondsOf(call), trace);

    sound.unplugMicrophone();
    for (int attempt = 0; attempt < 2; ++attempt) {
        click(window(), "关闭提示");
        click(window(), "开始录音");
        EXPECT_TRUE(waitUntil([&] { return app->notice.text() == "麦克风不可用"; }));
    }
    EXPECT_EQ(rows().size(), 1u);
}

// The server shares memory with us, and goes while audio of it is being read. The time without it goes into the
// recording as silence as it passes, as it does with system audio, so that what follows lies where the clock says.
TEST_F(CaptureJourney, ARestartedSoundServerIsRecordedAgainAndTheRecordingSavesWithItsGap) {
    launch();
    const auto speaker = sound.playIntoMicrophone(tone(voice, 120));
    record();
    recordFor(1.5);
    const Instant stopped = now();
    sound.stop();
    EXPECT_TRUE(shows(window(), "声音服务已断开，恢复后自动继续"));
    screenshot(window(), "capture-microphone-server-away");
    const double whenStopped = recorded();
    // Away for a while, as a server that restarts after a crash is; the recording goes on meanwhile.
    ASSERT_TRUE(waitUntil([&] { return recorded() > whenStopped + 1.5; }));
    sound.start();
    EXPECT_TRUE(hides(window(), "声音服务已断开"));
    EXPECT_TRUE(shows(window(), "录音中"));
    const Instant called = now();
    waitForEnd(*sound.playIntoMicrophone(tone(call, 1) + silence(0.3)));
    sound.stop();
    EXPECT_TRUE(shows(window(), "声音服务已断开"));

    const auto item = finish();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::partial);
    const Sound audio = soundOf(*item);
    // Where the server went, at the earliest.
    const double wentAt = placeOf(stopped).first;
    EXPECT_GE(audio.seconds(), wentAt + 1);
    EXPECT_NEAR(audio.slice(wentAt, audio.seconds()).secondsOf(call), 1, 0.15);
    // Starting the player takes a moment of its own.
    const double away = toSeconds(called - stopped);
    const auto voiceHeard = audio.spanOf(voice);
    const auto callHeard = audio.spanOf(call);
    ASSERT_TRUE(voiceHeard && callHeard);
    // Whole up to the outage, whose silence the timer counted on as it passed.
    EXPECT_GT(voiceHeard->second, wentAt - 0.1);
    EXPECT_NEAR(audio.slice(0, voiceHeard->second).secondsOf(voice), voiceHeard->second, 0.2);
    const double heardApart = callHeard->first - voiceHeard->second;
    EXPECT_GT(heardApart, away - 0.3);
    EXPECT_LT(heardApart, away + 1);

    sound.start();
    record();
    recordFor(0.3);
    sound.stop();
    EXPECT_TRUE(shows(window(), "声音服务已断开"));
    press("Ctrl+Q");
    click(openSheet(), "停止并退出");
    ASSERT_TRUE(waitUntil([&] { return quitsApproved > 0; }));
    EXPECT_EQ(rows().size(), 2u);
}

// Without a sound server a start says why it did not begin; and a journey whose recording does not begin ends there,
// with what the window says, rather than wait in vain at each step after it.
TEST_F(CaptureJourney, AStartWithoutTheSoundServerSaysSoAndEndsTheJourneyThere) {
    launch();
    sound.stop();
    try {
        record();
        ADD_FAILURE() << "it began without a sound server";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), testing::HasSubstr("it is error"));
    }
    EXPECT_TRUE(shows(window(), "声音服务不可用，未开始录音"));
}

TEST_F(CaptureJourney, LowDiskSpaceWarnsThenStopsAndRefusesTheNextRecording) {
    const auto free = std::make_shared<std::atomic<std::int64_t>>(CaptureSpace::startMinimum);
    app.services.captureSpace = CaptureSpace{[free] { return free->load(); }, 50ms};
    launch();
    record();
    recordFor(1);
    *free = CaptureSpace::reserve + 150'000'000;
    EXPECT_TRUE(shows(window(), "磁盘空间不足，约还能录 "));
    screenshot(window(), "capture-space");
    *free = CaptureSpace::reserve / 2;
    EXPECT_TRUE(shows(window(), "磁盘空间不足，录音已停止，请点完成保存"));
    EXPECT_FALSE(menuCommand(window(), "暂停录音").isEnabled());
    const double length = recorded();
    EXPECT_DOUBLE_EQ(finish()->recording.duration, length);
    EXPECT_EQ(app->notice.text(), "录音可能不完整，已保存可用音频。");
    click(window(), "开始录音");
    EXPECT_TRUE(shows(window(), "磁盘空间不足，请至少留出 2 GB 再录音"));
}

TEST_F(CaptureJourney, QuietCountsDownCanBePutOffAndThenStopsAndSaves) {
    launch();
    int reminders = 0;
    QObject::connect(&controller(), &CaptureController::quietReminder, [&] { ++reminders; });
    record();
    recordFor(1);
    waitForEnd(*sound.playIntoMicrophone(tone(voice, 2)));
    recordFor(1.5);
    // A limit whose countdown has just begun, and which is still too far off for a slow machine to reach it.
    ASSERT_TRUE(waitUntil([&] { return controller().snapshot().quietSeconds > 2; }));
    controller().setQuietLimit(controller().snapshot().quietSeconds * 2);
    ASSERT_TRUE(waitUntil([&] { return reminders == 1; }));
    click(window(), "继续录音");
    EXPECT_TRUE(hides(window(), "后停止"));
    ASSERT_TRUE(waitUntil([&] { return reminders == 2; }));
    screenshot(window(), "capture-quiet");

    EXPECT_TRUE(shows(window(), "，录音已自动停止并保存。"));
    EXPECT_EQ(reminders, 2);
    EXPECT_EQ(saved()->local.captureKind, CaptureSaveKind::complete);
    EXPECT_NEAR(soundOf(*saved()).secondsOf(voice), 2, 0.15);
}

TEST_F(CaptureJourney, HeavyWritingBesideItCostsNoAudio) {
    launch();
    record();
    const std::jthread writer([this](const std::stop_token& stop) {
        for (const std::string block(16 << 20, 'x'); !stop.stop_requested();)
            replaceFile(app.home / "ballast", block);
    });
    waitForEnd(*sound.playIntoMicrophone(tone(voice, 4.5) + silence(0.3)));
    const auto item = finish();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
    EXPECT_NEAR(soundOf(*item).secondsOf(voice), 4.5, 0.2);
}

TEST_F(CaptureJourney, QuittingAsksFirstAndClosingSavesAndEndsTheProgram) {
    launch();
    record();
    recordFor(0.3);
    press("Ctrl+Q");
    click(openSheet(), "继续录音");
    recordFor(0.3);
    chooseCommand(window(), "退出");
    EXPECT_EQ(quitsApproved, 0);
    click(openSheet(), "停止并退出");
    ASSERT_TRUE(waitUntil([&] { return quitsApproved > 0; }));
    EXPECT_EQ(rows().size(), 1u);

    record();
    recordFor(0.3);
    quitsApproved = 0;
    window().close();
    ASSERT_TRUE(waitUntil([&] { return quitsApproved > 0; }));
    EXPECT_EQ(app->browser.items().size(), 2u);
    EXPECT_FALSE(window().isVisible());
}

// The window system sends keys to the window under the question until it has given the question the focus, and
// again after a click on that window: they answer the question, in order, as keys typed on it do, Ctrl+W too, which
// closes the question as 继续录音 does and leaves the window open.
TEST_F(CaptureJourney, KeysThatTheWindowUnderTheQuitQuestionStillGetsAnswerIt) {
    launch();
    record();
    recordFor(0.3);
    const auto typeUnderTheQuestion = [&](std::initializer_list<QKeyCombination> keys) {
        press("Ctrl+Q");
        const QPointer question = &openSheet();
        window().activateWindow();
        if (!waitUntil([&] { return QGuiApplication::focusWindow() == window().windowHandle(); }))
            return testing::AssertionFailure() << "the window under the question does not take the focus";
        for (const QKeyCombination key : keys)
            QTest::keyClick(window().windowHandle(), key.key(), key.keyboardModifiers());
        return testing::AssertionResult(waitUntil([&] { return !question; })) << "the question stays";
    };
    ASSERT_TRUE(typeUnderTheQuestion({Qt::Key_Escape})) << "Escape";
    EXPECT_EQ(quitsApproved, 0);
    recordFor(0.3);
    ASSERT_TRUE(typeUnderTheQuestion({Qt::Key_Tab, Qt::Key_Space})) << "Tab, Space";
    EXPECT_EQ(quitsApproved, 0);
    ASSERT_TRUE(typeUnderTheQuestion({Qt::CTRL | Qt::Key_W})) << "Ctrl+W";
    EXPECT_TRUE(window().isVisible() && !window().isMinimized());
    recordFor(0.3);
    EXPECT_EQ(quitsApproved, 0);
    ASSERT_TRUE(typeUnderTheQuestion({Qt::Key_Return})) << "Return";
    ASSERT_TRUE(waitUntil([&] { return quitsApproved > 0; }));
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(CaptureJourney, ASaveThatFailsBringsTheClosedWindowBackAndCanBeTriedAgain) {
    launch();
    record();
    recordFor(0.3);
    auto& faults = app->session.library()->faults();
    faults.stopAt(CaptureFault::beforeLibraryCommit);
    window().close();
    waitFor(error);
    EXPECT_TRUE(shows(window(), "保存失败，片段保留"));
    EXPECT_EQ(quitsApproved, 0);
    faults.disarm(CaptureFault::beforeLibraryCommit);
    EXPECT_GE(finish()->recording.duration, 0.3);
}

TEST_F(CaptureJourney, ARecordingThatIsToContinueStaysWithinReach) {
    launch();
    const auto& tray = *window().findChild<QSystemTrayIcon*>();
    record();
    EXPECT_FALSE(tray.isVisible());
    chooseCommand(window(), "关闭窗口后继续本场录音");
    EXPECT_TRUE(waitUntil([&] { return tray.isVisible(); }));
    EXPECT_EQ(tray.toolTip(), "Orvane · 录音中");
    window().close();
    EXPECT_TRUE(window().isMinimized()) << "there is no tray here";
    recordFor(0.5);

    const auto chooseInTray = [&](const char* entry) {
        settle();
        tray.contextMenu()->popup({});
        choose(entry);
    };
    chooseInTray("暂停录音");
    waitFor(paused);
    chooseInTray("显示 Orvane");
    EXPECT_FALSE(window().isMinimized());
    chooseInTray("完成并保存录音");
    EXPECT_GE(saved()->recording.duration, 0.5);
    EXPECT_TRUE(waitUntil([&] { return !tray.isVisible(); }));
}

TEST_F(CaptureJourney, TheEntryCardChoosesSourcesAndTranscription) {
    launch();
    click(window(), "音源：麦克风");
    screenshot(window(), "capture-sources");
    choose("麦克风与系统音频");
    EXPECT_TRUE(shows(window(), "麦克风 + 系统音频"));
    EXPECT_TRUE(menuCommand(window(), "开始麦克风与系统音频录音").isEnabled());

    click(window(), "转写方式：本机模型未就绪，仅录音");
    screenshot(window(), "capture-ways");
    EXPECT_THAT(menuEntries(), testing::Contains("(云端实时转写\n需先在设置中配置云端实时转写)"));
    choose("录后转写");
    EXPECT_TRUE(shows(window(), "麦克风与系统音频 · 录后转写"));
    record();
    EXPECT_TRUE(shows(window(), "仅录音 · 结束后可录后转写"));
}

// A way of transcription chosen in the main window, from the card or from the menu, that a held or read-only library
// keeps out is said there not to be saved and why, and the card shows the way that stands; a choice that holds
// takes that back.
TEST_F(CaptureJourney, AWayThatTheLibraryKeepsOutIsSaidInTheWindowAndTheCardKeepsTheWayThatStands) {
    launch();
    const UiText standing = "转写方式：本机模型未就绪，仅录音";
    const std::function<void()> ways[] = {[&] {
                                              click(window(), standing);
                                              choose("仅录音");
                                          },
                                          [&] { chooseCommand(window(), "仅录音"); }};
    const auto refused = [&](const std::string& cause) {
        for (const auto& chooseAudioOnly : ways) {
            app->notice.clear();
            chooseAudioOnly();
            EXPECT_TRUE(shows(window(), "转写方式未保存，" + cause));
            EXPECT_TRUE(findNow(window(), standing));
            EXPECT_EQ(app->captureTranscription.current(), CaptureTranscription::local);
        }
    };
    {
        SQLiteDatabase holder(app.services.libraryFolder / "library.sqlite", SQLiteDatabase::Access::readWrite);
        holder.execute("BEGIN EXCLUSIVE");
        refused("资料库正被其他程序使用");
        screenshot(window(), "capture-way-held");
        holder.execute("ROLLBACK");
    }
    {
        const ReadOnlyBind bound(app.services.libraryFolder);
        refused("资料库所在位置只读");
    }
    click(window(), standing);
    choose("仅录音");
    EXPECT_TRUE(hides(window(), "转写方式未保存"));
    EXPECT_TRUE(shows(window(), "仅录音"));
    EXPECT_EQ(app->captureTranscription.current(), CaptureTranscription::audioOnly);
}

} // namespace
} // namespace orvane::test
