#include "../capture/CaptureJourney.h"
#include "app/Admission.h"
#include "core/live/RealtimeSeekCalibration.h"
#include "local/live/RealtimeAudioPump.h"
#include "local/live/RealtimeEngineSession.h"
#include "platform/database/DatabaseQueue.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/app/LanguageService.h"
#include "support/app/TestTranscription.h"
#include "support/local/DashScopeService.h"
#include "support/local/ToneModels.h"
#include "support/platform/PrivateKeyring.h"
#include "ui/live/LiveTranscriptView.h"

#include <QScrollBar>

#include <unistd.h>

#include <fstream>
#include <regex>

namespace orvane::test {
namespace {

using Service = DashScopeService;
using Say = Service::Say;
using testing::ElementsAre;

class LiveJourney : public CaptureJourney {
protected:
    LiveJourney() {
        app.services.network = service.route();
        launch();
        configureTranscription(app, ProviderFields(ProviderPurpose::realtime));
        const auto chosen = app->captureTranscription.select(CaptureTranscription::cloud, "zh-CN");
        EXPECT_TRUE(waitUntil([&] { return chosen.isSettled() && !app->providers.isBusy(); }));
    }
    ~LiveJourney() override {
        application.reset();
        app.quit();
    }

    void start() {
        click(window(), "开始录音");
        click(openSheet(), "确认开始");
        waitFor(CaptureStatus::recording);
    }
    // From one application's sound, after the consent has said so.
    void startWithApplication(const char* name) {
        app->capture.setCaptureSourceMode(CaptureSourceMode::system);
        click(window(), "开始录音");
        pickSource(name);
        EXPECT_TRUE(shows(openSheet(), "所选应用音频"));
        click(openSheet(), "确认开始");
        waitFor(CaptureStatus::recording);
    }
    LiveTranscriptView& transcript() { return find<LiveTranscriptView>(window(), "实时转写正文"); }
    bool reads(const UiText& text) {
        return waitUntil([&] { return transcript().toPlainText().contains(text); });
    }
    // The recognizer on this computer gives way to everything else, so on a machine too busy for it the live text
    // skips what the recognizer could not keep up with, and says so; the recording goes on whole.
    bool skipped() {
        const auto shown = visibleText(window());
        return shown.contains("音源有缺口，转写继续") || shown.contains("实时转写跟不上，正在跳过部分音频") ||
               shown.contains("音频不连续，转写不完整，本地录音与确认正文保留");
    }
    void transcribeOnTheDevice() {
        const auto chosen = app->captureTranscription.select(CaptureTranscription::local, "en_US");
        ASSERT_TRUE(waitUntil([&] { return chosen.isSettled() && !app->providers.isBusy(); }));
        ASSERT_TRUE(waitUntil([&] { return !localRealtimeBlocked(app.facts()); })) << visibleText(window());
    }
    std::size_t sentenceCount() {
        const auto& job = app->realtime.job();
        return job ? job->document.sentences.size() : 0;
    }
    // The job once its recording is saved and it has ended.
    RealtimeJobSnapshot finishJob() {
        finish();
        EXPECT_TRUE(waitUntil([&] { return !app.facts().realtimeLocked; }));
        return app->realtime.job().value();
    }

    const PrivateKeyring keyring;
    Service service;
};

TEST_F(LiveJourney, NothingLeavesBeforeConsentAndOnlyFinalSentencesAreKept) {
    service.script({{.cues = {{0.3, Say{0, "今天", false}},
                              {0.6, Say{0, "今天讨论发布计划。", true, 100, 500}},
                              {0.9, Say{1, "首先是", false}}}}});
    click(window(), "开始录音");
    EXPECT_TRUE(shows(openSheet(), "wss://"));
    screenshot(window(), "live-consent");
    EXPECT_FALSE(controller().isBusy());
    click(openSheet(), "取消");
    EXPECT_FALSE(app.facts().realtimeLocked);
    EXPECT_EQ(service.connectionCount(), 0);

    const auto speaker = sound.playIntoMicrophone(tone(voice, 120));
    start();
    ASSERT_TRUE(reads("首先是"));
    EXPECT_EQ(transcript().toPlainText().toStdString(), "00:00\n今天讨论发布计划。\n首先是");
    EXPECT_TRUE(shows(window(), "云端实时转写中"));
    screenshots("live-text");
    recordFor(1);
    EXPECT_EQ(finishJob().phase, RealtimePhase::complete);
    EXPECT_TRUE(shows(window(), "实时转写完成"));

    const auto link = service.links().at(0);
    EXPECT_THAT(link.actions, ElementsAre("run-task", "finish-task"));
    EXPECT_GT(link.heard.secondsOf(voice), 0.5);
    const auto documents = [&] { return app->browser.selectedItem()->recording.realtimeTranscript; };
    // The selected recording's sentences are read whole on a worker, after the list's read that brings its outline.
    ASSERT_TRUE(waitUntil(
        [&] { return documents().size() == 1 && documents()[0].seekMap && !documents()[0].sentences.empty(); }));
    const RealtimeDocument document = documents()[0];
    ASSERT_EQ(document.sentences.size(), 1u);
    EXPECT_TRUE(RealtimeSeekCalibration::resolve(document.sentences[0], document));
}

TEST_F(LiveJourney, WordsStillComingInPutOffTheQuietStopAndAFinalSentenceDoesNot) {
    service.script({{.cues = {{12.5, Say{0, "散会。", true, 0, 2000}}, {15.5, Say{1, "还有", false}}}}});
    start();
    waitForEnd(*sound.playIntoMicrophone(tone(voice, 2)));
    // The quiet is counted once the first ten seconds have taught the monitor the room's noise.
    const auto quiet = [&] { return controller().snapshot().quietSeconds; };
    ASSERT_TRUE(waitUntil([&] { return quiet() > 0; }));
    const double quietSince = recorded() - quiet();
    ASSERT_TRUE(reads("散会。"));
    recordFor(1);
    EXPECT_NEAR(quiet(), recorded() - quietSince, 0.5);
    ASSERT_TRUE(reads("还有"));
    EXPECT_TRUE(waitUntil([&] { return quiet() < 1; })) << quiet();
    finishJob();
}

TEST_F(LiveJourney, TheTextHoldsStillWhileScrolledUpAndCancellingKeepsItAndTheRecording) {
    Service::Script script;
    for (int id = 0; id < 30; ++id)
        script.cues.push_back({0.2, Say{id, fmt::format("第 {} 句。", id), true, id, id + 1}});
    service.script({script});
    start();
    ASSERT_TRUE(reads("第 29 句"));
    QScrollBar& bar = *transcript().verticalScrollBar();
    const auto atEnd = [&] { return bar.maximum() > 0 && bar.value() == bar.maximum(); };
    EXPECT_TRUE(waitUntil(atEnd));

    bar.triggerAction(QScrollBar::SliderToMinimum);
    const int range = bar.maximum();
    transcript().setTranscript(app->realtime.job()->document.sentences, "还有一句");
    EXPECT_GT(bar.maximum(), range);
    EXPECT_EQ(bar.value(), 0);
    click(window(), "回到最新");
    EXPECT_TRUE(waitUntil(atEnd));
    EXPECT_TRUE(hides(window(), "回到最新"));

    chooseCommand(window(), "取消实时转写，保留录音");
    EXPECT_TRUE(shows(window(), "实时转写已取消，确认正文保留"));
    recordFor(0.3);
    const auto job = finishJob();
    EXPECT_EQ(job.phase, RealtimePhase::cancelled);
    EXPECT_EQ(job.document.sentences.size(), 30u);
}

TEST_F(LiveJourney, TheMeetingIsAskedAboutByItsLatestSentences) {
    std::mutex mutex;
    std::vector<std::string> questions;
    service.answerOtherRequests([&](Peer& peer) {
        {
            const std::scoped_lock lock(mutex);
            questions.push_back(peer.request().body);
        }
        LanguageService::answer(peer);
    });
    configureLanguageModel(app);
    service.script({{.cues = {{0.2, Say{0, "今天讨论发布计划。", true, 100, 500}},
                              {1.2, Say{1, "周五上线。", true, 1200, 1500}},
                              {1.4, Say{2, "还在说", false}}}}});
    start();
    ASSERT_TRUE(reads("今天讨论发布计划。"));
    click(window(), "向转写内容提问");
    EXPECT_TRUE(shows(window(), "问本场"));
    EXPECT_TRUE(shows(window(), "最近 1 段原文"));
    ASSERT_TRUE(reads("还在说"));
    click(window(), "更新原文");
    EXPECT_TRUE(shows(window(), "最近 2 段原文"));
    click(window(), "最近 2 段原文");
    EXPECT_TRUE(shows(window(), "00:01  周五上线。"));
    typeText("什么时候上线？");
    screenshots("live-question");
    click(window(), "发送并提问");
    EXPECT_TRUE(shows(window(), LanguageService::reply));

    {
        const std::scoped_lock lock(mutex);
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_THAT(questions[0], testing::HasSubstr("周五上线。"));
        EXPECT_THAT(questions[0], testing::HasSubstr("什么时候上线？"));
        EXPECT_THAT(questions[0], testing::Not(testing::HasSubstr("还在说")));
    }
    finishJob();
    EXPECT_TRUE(hides(window(), "问本场"));
}

TEST_F(LiveJourney, ASavedRecordingWhoseLiveTextCannotBeReadSaysSo) {
    service.script({{.cues = {{0.2, Say{0, "会议开始。", true, 100, 500}}}}});
    start();
    ASSERT_TRUE(reads("会议开始。"));
    const auto item = [&] { return app->browser.selectedItem(); };
    finishJob();
    ASSERT_TRUE(waitUntil([&] { return item() && item()->recording.realtimeTranscript.size() == 1; }));
    const auto execute = [&](const char* sql) {
        app->session.library()->database().write([&](SQLiteDatabase& db) { db.run(sql); });
    };
    execute("ALTER TABLE realtime_sentences RENAME TO realtime_sentences_away");
    app.run(app->browser.refresh());
    EXPECT_TRUE(shows(window(), "录音已保存，实时稿暂时无法刷新。"));
    execute("ALTER TABLE realtime_sentences_away RENAME TO realtime_sentences");
    app.run(app->browser.refresh());
    EXPECT_TRUE(waitUntil([&] { return item()->recording.realtimeTranscript.size() == 1; }));
}

TEST_F(LiveJourney, AnApplicationIsHeardAndAPauseSendsNothing) {
    service.script({{.cues = {{0.3, Say{0, "来电内容。", true, 100, 300}}, {0.6, Say{1, "说到一半", false}}}}});
    const auto caller = sound.playAsApplication(tone(call, 120), "Call");
    startWithApplication("Call");
    ASSERT_TRUE(reads("说到一半"));
    click(window(), "暂停");
    waitFor(CaptureStatus::paused);
    EXPECT_TRUE(shows(window(), "系统音频\n·\n已暂停"));
    EXPECT_TRUE(waitUntil([&] { return !transcript().toPlainText().contains("说到一半"); }));
    EXPECT_TRUE(reads("来电内容。"));
    screenshots("live-paused");
    waitForEnd(*sound.playAsApplication(tone(music, 1) + silence(0.3), "Call"));
    click(window(), "继续");
    waitFor(CaptureStatus::recording);
    recordFor(0.5);
    finishJob();

    const auto heard = service.links().at(0).heard;
    EXPECT_GT(heard.secondsOf(call), 0.5);
    EXPECT_LT(heard.secondsOf(music), trace);
}

TEST_F(LiveJourney, QuittingWhileLiveKeepsTheSentencesAndEndsTheTask) {
    service.script({{.cues = {{0.2, Say{0, "散会前的一句。", true, 100, 300}}}}});
    start();
    ASSERT_TRUE(reads("散会前的一句。"));
    press("Ctrl+Q");
    click(openSheet(), "停止并退出");
    ASSERT_TRUE(waitUntil([&] { return quitsApproved > 0; }));
    ASSERT_TRUE(waitUntil([&] { return !app.facts().realtimeLocked; }));
    EXPECT_EQ(app->realtime.job()->phase, RealtimePhase::complete);
    EXPECT_THAT(service.links().at(0).actions, ElementsAre("run-task", "finish-task"));

    launch();
    // The list holds the sentences of the recording shown.
    app->browser.select(app->browser.items().at(0)->id());
    ASSERT_TRUE(waitUntil([&] { return app->browser.selectedItem()->transcriptRead(); }));
    const auto item = app->browser.selectedItem();
    ASSERT_EQ(item->recording.realtimeTranscript.size(), 1u);
    EXPECT_EQ(item->recording.realtimeTranscript[0].sentences.at(0).text, "散会前的一句。");
}

TEST_F(LiveJourney, AStoreThatRefusesASentenceEndsTheTaskButNotTheRecording) {
    service.script({{.cues = {{0.2, Say{0, "已保存。", true, 100, 300}}, {0.8, Say{1, "存不下。", true, 600, 800}}}}});
    start();
    ASSERT_TRUE(reads("已保存。"));
    const auto execute = [&](const char* sql) {
        app->session.library()->database().write([&](SQLiteDatabase& db) { db.run(sql); });
    };
    execute("CREATE TRIGGER refuse BEFORE INSERT ON realtime_sentences BEGIN SELECT RAISE(ABORT,'full'); END");
    EXPECT_TRUE(shows(window(), "本地录音与确认正文保留"));
    EXPECT_TRUE(shows(window(), "实时转写已中断"));
    recordFor(0.5);
    EXPECT_EQ(controller().snapshot().status, CaptureStatus::recording);
    execute("DROP TRIGGER refuse");

    const auto job = finishJob();
    EXPECT_EQ(job.phase, RealtimePhase::interrupted);
    ASSERT_TRUE(waitUntil([&] { return app->browser.selectedItem()->transcriptRead(); }));
    const auto item = app->browser.selectedItem();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
    EXPECT_GE(item->recording.duration, 1.0);
    ASSERT_EQ(item->recording.realtimeTranscript.size(), 1u);
    EXPECT_THAT(item->recording.realtimeTranscript[0].sentences,
                ElementsAre(testing::Field(&RealtimeSentence::text, "已保存。")));
}

TEST_F(LiveJourney, EnglishAtTheMicrophoneIsTranscribedOnTheDevice) {
    transcribeOnTheDevice();
    record();
    const auto speaker = sound.playIntoMicrophone(twoEnglishSentences() + silence(60, twoEnglishSentences().format));
    EXPECT_TRUE(shows(window(), "本机实时转写中，音频不发送"));
    // Words shown while they are still coming in are not yet the transcript: the recognizer may skip them before it
    // confirms them, and then the recording is all that is kept of them.
    const auto keptTheRecording = [&](const RealtimeJobSnapshot& job) {
        EXPECT_EQ(job.phase, RealtimePhase::interrupted);
        EXPECT_EQ(job.document.gap, RealtimeGapReason::discontinuity);
        ASSERT_TRUE(waitUntil([&] { return app->browser.selectedItem() != nullptr; }));
        EXPECT_EQ(app->browser.selectedItem()->local.captureKind, CaptureSaveKind::complete);
    };
    ASSERT_TRUE(waitUntil([&] { return skipped() || visibleText(window()).contains("young man"); }))
        << visibleText(window());
    if (skipped()) {
        waitFor(CaptureStatus::recording);
        return keptTheRecording(finishJob());
    }
    ASSERT_TRUE(reads("young man")) << visibleText(window());
    screenshot(window(), "live-on-device");
    click(window(), "暂停");
    waitFor(CaptureStatus::paused);
    EXPECT_TRUE(waitUntil([&] { return skipped() || visibleText(window()).contains("实时转写已暂停"); }))
        << visibleText(window());
    EXPECT_FALSE(visibleText(window()).contains("本机实时转写中")) << visibleText(window());
    click(window(), "继续");
    ASSERT_TRUE(waitUntil([&] { return skipped() || visibleText(window()).contains("本机实时转写中，音频不发送"); }))
        << visibleText(window());
    const auto job = finishJob();
    if (job.phase == RealtimePhase::interrupted) {
        EXPECT_TRUE(waitUntil([&] { return skipped(); })) << visibleText(window());
        return keptTheRecording(job);
    }
    EXPECT_EQ(job.phase, RealtimePhase::complete);
    EXPECT_TRUE(waitUntil([&] { return app->browser.selectedItem()->hasTranscript(); })) << visibleText(window());
}

// Stops this whole program for `pause`, as a debugger or a desktop that hangs does, and returns once it goes on.
void stopThisProgramFor(std::chrono::seconds pause) {
    const auto script = fmt::format("sleep 0.5; kill -STOP {0}; sleep {1}; kill -CONT {0}", getpid(), pause.count());
    ASSERT_EQ(std::system(fmt::format("/bin/sh -c '{}'", script).c_str()), 0);
}

// A program that was stopped is no failed recognizer: the live text goes on after it, on what follows.
TEST_F(LiveJourney, LiveTextOnTheDeviceGoesOnAfterTheProgramWasStopped) {
    transcribeOnTheDevice();
    record();
    // The reading goes on for as long as the test waits: on a machine too busy for the recognizer, it skips what it
    // cannot keep up with and starts again on what follows, so the sentences after the stop come from later speech.
    const Sound reading = twoEnglishSentences();
    auto speaker = sound.playIntoMicrophone(reading);
    const auto readingGoesOn = [&] {
        if (speaker->exitStatus().has_value())
            speaker = sound.playIntoMicrophone(reading);
    };
    ASSERT_TRUE(waitUntil([&] {
        readingGoesOn();
        return sentenceCount() > 0;
    })) << visibleText(window());

    stopThisProgramFor(15s);
    const auto before = sentenceCount();
    EXPECT_TRUE(waitUntil([&] {
        readingGoesOn();
        return sentenceCount() > before + 1;
    })) << visibleText(window());
    const auto shown = visibleText(window());
    EXPECT_FALSE(shown.contains("超时") || shown.contains("已中断")) << shown;
    const auto job = finishJob();
    EXPECT_EQ(job.phase, RealtimePhase::complete);
    EXPECT_TRUE(isOneOf(job.document.gap, std::nullopt, RealtimeGapReason::discontinuity));
    // What the live text skipped is counted, so every sentence keeps its time in the saved recording.
    const auto documents = [&] { return app->browser.selectedItem()->recording.realtimeTranscript; };
    ASSERT_TRUE(waitUntil([&] {
        return documents().size() == 1 && documents()[0].seekMap && !documents()[0].sentences.empty();
    })) << visibleText(window());
    const RealtimeDocument document = documents()[0];
    for (const auto& sentence : document.sentences)
        EXPECT_TRUE(!sentence.beginMilliseconds || RealtimeSeekCalibration::resolve(sentence, document))
            << sentence.text;
}

// The recognizer on this computer, held from taking audio for as long as `held` says, as a machine too busy for it
// holds it, and taking `slowness` more for each packet.
class HeldRecognizer final : public RealtimeEngineSession {
public:
    HeldRecognizer(RealtimeEnginePtr engine, const std::atomic<bool>& held, Duration slowness = {})
        : engine_(std::move(engine)), held_(held), slowness_(slowness) {}

    bool processesOnDevice() const override { return engine_->processesOnDevice(); }
    Duration startTimeout() const override { return engine_->startTimeout(); }
    std::optional<Duration> receiveTimeout() const override { return engine_->receiveTimeout(); }
    bool isPaced() const override { return engine_->isPaced(); }
    Duration processorWait() const override { return engine_->processorWait(); }
    void inputEnded() override { engine_->inputEnded(); }
    Task<> start() override { return engine_->start(); }
    Task<RealtimeEvent> receive() override { return engine_->receive(); }
    Task<> send(std::string audio, std::int64_t startFrame) override {
        while (held_)
            co_await sleepFor(10ms);
        if (slowness_ > 0s)
            co_await sleepFor(slowness_);
        co_await engine_->send(std::move(audio), startFrame);
    }
    Task<> finish() override { return engine_->finish(); }
    void cancel() override { engine_->cancel(); }

private:
    const RealtimeEnginePtr engine_;
    const std::atomic<bool>& held_;
    const Duration slowness_;
};

// A live text that cannot keep up skips what it is behind by and says so, until it has caught up.
TEST_F(LiveJourney, ALiveTextThatFallsBehindSaysThatItSkips) {
    transcribeOnTheDevice();
    std::atomic<bool> held = true;
    app->realtime.setLocalEngine([&](const ProviderConfiguration& configuration, const RealtimeOrigin& origin) {
        return std::make_shared<HeldRecognizer>(app->speech.makeLiveEngine(configuration.fields(), origin), held);
    });
    record();
    const auto speaker = sound.playIntoMicrophone(twoEnglishSentences());
    EXPECT_TRUE(shows(window(), "实时转写跟不上，正在跳过部分音频"));
    EXPECT_FALSE(visibleText(window()).contains("音源有缺口")) << visibleText(window());
    screenshot(window(), "live-behind");
    held = false;
    EXPECT_TRUE(shows(window(), "本机实时转写中，音频不发送"));
    const auto job = finishJob();
    EXPECT_EQ(job.phase, RealtimePhase::complete);
    EXPECT_EQ(job.document.gap, RealtimeGapReason::discontinuity);
    EXPECT_EQ(app->realtime.notice(), "实时转写有中断");
}

// After the recording is saved, a live text that is behind it holds the next recording until it has heard the rest:
// 开始录音 says for how much of the recording, which shrinks as it hears it, and is free once it has ended.
TEST_F(LiveJourney, TheRecordButtonSaysHowMuchTheLastLiveTextHasStillToHear) {
    transcribeOnTheDevice();
    // Outlives the program's threads, also where the test ends early.
    static std::atomic<bool> held;
    held = true;
    app->realtime.setLocalEngine([&](const ProviderConfiguration& configuration, const RealtimeOrigin& origin) {
        return std::make_shared<HeldRecognizer>(app->speech.makeLiveEngine(configuration.fields(), origin), held,
                                                150ms);
    });
    record();
    const auto speaker = sound.playIntoMicrophone(twoEnglishSentences());
    recordFor(8);
    finish();
    const auto& start = find(window(), "开始录音");
    const auto tip = [&] { return start.toolTip().toStdString(); };
    const std::regex unheard("实时转写尚未结束，还有 (\\d+) 秒录音未转写，结束或取消后可开始实时转写");
    const auto left = [&] {
        std::smatch match;
        const auto text = tip();
        return std::regex_match(text, match, unheard) ? std::stoi(match[1]) : -1;
    };
    ASSERT_TRUE(waitUntil([&] { return left() > 0; })) << tip();
    EXPECT_FALSE(start.isEnabled());
    // The recognizer has heard none of it: all that was recorded is still to be heard, and no more than can wait.
    EXPECT_GE(left(), 8) << tip();
    EXPECT_LE(left(), RealtimeAudioPump::startupBufferedSeconds(true)) << tip();
    screenshot(window(), "live-unheard");
    const int first = left();
    held = false;
    EXPECT_TRUE(waitUntil([&] { return left() > 0 && left() < first; })) << tip();
    EXPECT_TRUE(waitUntil([&] { return !app.facts().realtimeLocked; })) << tip();
    EXPECT_TRUE(waitUntil([&] { return tip() == "开始录音并在本机实时转写，音频不发送"; })) << tip();
    EXPECT_TRUE(start.isEnabled());
}

// A quit or a signal does not wait on a live text that is far behind its saved recording: the program ends within
// a few seconds, with the text that it has. A recognizer that is slow skips what it has not heard, which the live
// text then counts as skipped; one that hears nothing more is cut off, and its text is kept as interrupted.
struct BehindAtTheQuit {
    const char* name;
    bool byKeys;
    // Hears nothing more, rather than slowly.
    bool stopped;
};

class QuitBehindTheLiveText : public LiveJourney, public testing::WithParamInterface<BehindAtTheQuit> {};

TEST_P(QuitBehindTheLiveText, EndsSoonAfterTheSaveWithTheTextThatItHas) {
    const auto [name, byKeys, stopped] = GetParam();
    transcribeOnTheDevice();
    std::atomic<bool> held = stopped;
    app->realtime.setLocalEngine([&](const ProviderConfiguration& configuration, const RealtimeOrigin& origin) {
        return std::make_shared<HeldRecognizer>(app->speech.makeLiveEngine(configuration.fields(), origin), held,
                                                stopped ? 0ms : 500ms);
    });
    record();
    const auto speaker = sound.playIntoMicrophone(twoEnglishSentences());
    recordFor(4);
    if (byKeys) {
        press("Ctrl+Q");
        click(openSheet(), "停止并退出");
    } else {
        app->quitGate.quitWithoutAsking();
    }
    ASSERT_TRUE(waitUntil([&] { return quitsApproved > 0; })) << visibleText(window());
    ASSERT_FALSE(app.facts().realtimeBusy);
    const RealtimeJobSnapshot job = app->realtime.job().value();
    EXPECT_EQ(job.document.gap, RealtimeGapReason::discontinuity);
    EXPECT_EQ(job.phase, stopped ? RealtimePhase::interrupted : RealtimePhase::complete);
    held = false;

    launch();
    const auto& item = *app->browser.items().at(0);
    EXPECT_EQ(item.local.captureKind, CaptureSaveKind::complete);
    ASSERT_EQ(item.recording.realtimeTranscript.size(), 1u);
    // What the slow recognizer never heard lies at the end of its stream, where the recording went on without it.
    if (!stopped) {
        const auto& seekMap = item.recording.realtimeTranscript[0].seekMap;
        ASSERT_TRUE(seekMap.has_value());
        ASSERT_FALSE(seekMap->seal.skipped.empty());
        EXPECT_EQ(seekMap->seal.skipped.back().endFrame, seekMap->seal.sentFrames);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitBehindTheLiveText,
                         testing::Values(BehindAtTheQuit{"keysAndASlowRecognizer", true, false},
                                         BehindAtTheQuit{"signalAndAStoppedRecognizer", false, true}),
                         [](const auto& info) { return info.param.name; });

// A launch enables 开始录音 once it knows whether the recording will have its live text, and not before: a click that
// it takes then acts, and the recording that it starts has the live text chosen.
TEST_F(LiveJourney, ALaunchEnablesTheRecordButtonOnlyOnceItCanAct) {
    transcribeOnTheDevice();
    std::vector<bool> enabled;
    QObject watch;
    beforeOpening = [&] {
        app->activity.onChange(&watch, [&] {
            if (const bool now = canRecord(app.facts()); enabled.empty() || enabled.back() != now)
                enabled.push_back(now);
        });
    };
    launch();
    ASSERT_TRUE(waitUntil([&] { return canRecord(app.facts()) && app.facts().realtimeReady; }));
    app.waitUntilAtRest();
    settle();
    EXPECT_THAT(enabled, ElementsAre(false, true));
    record();
    EXPECT_TRUE(waitUntil([&] { return skipped() || visibleText(window()).contains("本机实时转写中，音频不发送"); }))
        << visibleText(window());
}

// While the source is being chosen, the line says what the recording will do.
TEST_F(LiveJourney, TheSourceSheetSaysThatTheRecordingWillBeTranscribedLive) {
    const auto chosen = app->captureTranscription.select(CaptureTranscription::local, "en_US");
    ASSERT_TRUE(waitUntil([&] { return chosen.isSettled() && !app->providers.isBusy(); }));
    ASSERT_TRUE(waitUntil([&] { return !localRealtimeBlocked(app.facts()); })) << visibleText(window());
    app->capture.setCaptureSourceMode(CaptureSourceMode::both);
    click(window(), "开始录音");
    openSheet();
    EXPECT_TRUE(shows(window(), "开始录音后实时转写"));
    EXPECT_FALSE(visibleText(window()).contains("未开启实时转写")) << visibleText(window());
    screenshot(window(), "live-source-sheet");
}

TEST_F(LiveJourney, ARefusalIsToldAndTheRecordingGoesOn) {
    service.script({{.refusal = 401}});
    start();
    EXPECT_TRUE(shows(window(), "实时凭据未通过鉴权，本地录音与确认正文保留"));
    EXPECT_TRUE(shows(window(), "实时转写已中断"));
    recordFor(0.3);
    EXPECT_EQ(finishJob().document.gap, RealtimeGapReason::network);
}

// No recording began, so none is kept either; the recorder says why.
TEST_F(LiveJourney, ACaptureThatDoesNotStartIsToldWithItsCauseAndNothingIsSent) {
    const std::vector<std::pair<std::function<void()>, std::string>> causes{
        {[&] { sound.unplugMicrophone(); }, "麦克风不可用"},
        {[&] { sound.stop(); }, "声音服务不可用，未开始录音"},
    };
    for (const auto& [remove, cause] : causes) {
        SCOPED_TRACE(cause);
        remove();
        click(window(), "开始录音");
        click(openSheet(), "确认开始");
        EXPECT_TRUE(shows(window(), cause));
        EXPECT_TRUE(shows(window(), "未开始实时转写"));
        ASSERT_TRUE(waitUntil([&] { return !app.facts().realtimeLocked; }));
        EXPECT_FALSE(visibleText(window()).contains("本地录音状态保留"));
        EXPECT_EQ(app->realtime.job()->phase, RealtimePhase::cancelled);
        EXPECT_EQ(service.connectionCount(), 0);
    }
}

// The service ends the task while another program holds the library: the end that could not be stored says why.
TEST_F(LiveJourney, AnEndThatAHeldLibraryKeepsFromBeingStoredNamesIt) {
    service.script({{.cues = {{0.2, Say{0, "最后一句。", true, 100, 300}}, {0.8, Service::Fail{"InternalError"}}}}});
    start();
    ASSERT_TRUE(reads("最后一句。"));
    {
        SQLiteDatabase holder(app->session.library()->paths().root() / "library.sqlite",
                              SQLiteDatabase::Access::readWrite);
        holder.execute("BEGIN EXCLUSIVE");
        EXPECT_TRUE(shows(window(), "网络处理已停止，任务状态尚未保存；音频与正文保留，资料库正被其他程序使用"));
        // Nor can its cancellation be stored while the hold lasts.
        chooseCommand(window(), "取消实时转写，保留录音");
        EXPECT_TRUE(shows(window(), "网络处理已停止，取消状态尚未保存；音频与正文保留，资料库正被其他程序使用"));
        holder.execute("ROLLBACK");
    }
    chooseCommand(window(), "取消实时转写，保留录音");
    ASSERT_TRUE(waitUntil([&] { return !app.facts().realtimeLocked; }));
    finish();
}

TEST_F(LiveJourney, AClosedWindowComesBackWhenTheEndOfTheTaskCannotBeStored) {
    service.script({{.cues = {{0.2, Say{0, "最后一句。", true, 100, 300}}}}});
    start();
    ASSERT_TRUE(reads("最后一句。"));
    const auto execute = [&](const char* sql) {
        app->session.library()->database().write([&](SQLiteDatabase& db) { db.run(sql); });
    };
    execute("CREATE TRIGGER hold BEFORE UPDATE ON realtime_jobs WHEN NEW.active_run IS NULL "
            "BEGIN SELECT RAISE(ABORT,'full'); END");
    window().close();
    EXPECT_TRUE(waitUntil([&] { return window().isVisible(); }));
    EXPECT_TRUE(shows(window(), "实时转写状态尚未保存，已取消退出；请先处理实时转写提示再退出"));
    EXPECT_TRUE(app.facts().realtimeUnresolvedOwner);
    EXPECT_EQ(quitsApproved, 0);

    execute("DROP TRIGGER hold");
    chooseCommand(window(), "取消实时转写，保留录音");
    ASSERT_TRUE(waitUntil([&] { return !app.facts().realtimeLocked; }));
    EXPECT_EQ(app->realtime.job()->document.sentences.size(), 1u);
    window().close();
    EXPECT_TRUE(waitUntil([&] { return quitsApproved > 0; }));
}

TEST_F(LiveJourney, ACutLinkHealsAndItsGapIsReported) {
    service.script({{.cues = {{0.2, Say{0, "之前。"}}, {0.5, Service::Cut{}}}}, {.cues = {{0.2, Say{0, "之后。"}}}}});
    start();
    ASSERT_TRUE(reads("之前。\n之后。"));
    EXPECT_TRUE(shows(window(), "音源有缺口，转写继续"));
    // Half a minute later the line says what the live text does now; the run still knows of its gap.
    EXPECT_TRUE(hides(window(), "音源有缺口，转写继续"));
    EXPECT_TRUE(shows(window(), "实时转写中"));
    EXPECT_EQ(finishJob().document.gap, RealtimeGapReason::discontinuity);
    EXPECT_TRUE(shows(window(), "音频不连续，转写不完整"));
    EXPECT_EQ(app->browser.selectedItem()->local.captureKind, CaptureSaveKind::complete);
}

TEST_F(LiveJourney, TheConnectionTestSendsASecondOfSilenceAndChangesNoSetting) {
    const auto before = app->providers.saved()[ProviderPurpose::realtime];
    service.script({{}, {.refusal = 429}});
    app->settings.configure(ProviderPurpose::realtime);
    for (const char* notice : {"实时连接测试已完成，配置未修改", "实时服务已限流，配置未修改"}) {
        app->connectionTests.start();
        ASSERT_TRUE(waitUntil([&] { return !app.facts().realtimeTestBusy; }));
        EXPECT_EQ(app->connectionTests.notice(), notice);
    }
    EXPECT_DOUBLE_EQ(service.links().at(0).heard.seconds(), 1);
    EXPECT_EQ(app->providers.saved()[ProviderPurpose::realtime], before);
}

// Live transcription by a downloaded model on this computer.
class OnDeviceLiveJourney : public CaptureJourney {
protected:
    OnDeviceLiveJourney() {
        app.services.network = tones.server.route();
        app.services.speechCatalogue = tones.catalogueFile();
        launch();
    }
    ~OnDeviceLiveJourney() override { quit(); }

    void quit() {
        application.reset();
        app.quit();
    }
    // Installs the model `fast` and has captures transcribed by it.
    ProviderFields transcribeWithFastModel() {
        XASRModelController& xASR = app->speech.xASR;
        xASR.install(XASRModel::fast);
        EXPECT_TRUE(waitUntil([&] { return xASR.installed().contains(XASRModel::fast); }));
        ProviderFields live(ProviderPurpose::realtime);
        live.realtimeEngine = RealtimeEngineKind::systemSpeech;
        live.realtimeLocale = "zh_CN";
        live.xASRModel = XASRModel::fast;
        configureTranscription(app, live);
        const auto chosen = app->captureTranscription.select(CaptureTranscription::local, "zh_CN");
        EXPECT_TRUE(waitUntil([&] { return chosen.isSettled() && !app->providers.isBusy(); }));
        return live;
    }

    ToneModels tones;
};

bool runsThreadNamed(const std::string& name) {
    return std::ranges::any_of(std::filesystem::directory_iterator("/proc/self/task"), [&](const auto& task) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        return comm == name;
    });
}

TEST_F(OnDeviceLiveJourney, TheModelOfARunningCaptureStaysInUseAfterTheDefaultMovesOn) {
    XASRModelController& xASR = app->speech.xASR;
    ProviderFields live = transcribeWithFastModel();
    record();
    EXPECT_EQ(app->speech.xASRUsage(XASRModel::fast), "正在实时转写");

    live.xASRModel.reset();
    configureTranscription(app, live);
    EXPECT_EQ(app->speech.xASRUsage(XASRModel::fast), "正在实时转写");
    EXPECT_FALSE(xASR.canManage(XASRModel::fast, true));

    finish();
    ASSERT_TRUE(waitUntil([&] { return !app.facts().realtimeLocked; }));
    EXPECT_EQ(app->speech.xASRUsage(XASRModel::fast), std::nullopt);
    EXPECT_TRUE(xASR.canManage(XASRModel::fast, true));
}

TEST_F(OnDeviceLiveJourney, TheProgramEndsOnlyOnceAModelStillLoadingForACancelledTranscriptionHasLoaded) {
    transcribeWithFastModel();
    const Future<> loading, ending;
    FaultPoints& faults = app->speech.faults();
    faults.arm(SpeechModelFault::beforeRecognizer, [=] {
        loading.resolve();
        ending.get();
    });
    // The load goes on until the program has begun to wait for it.
    faults.arm(LocalSpeechFault::awaitingLiveEngines, [=] { ending.resolve(); });
    record();
    ASSERT_TRUE(waitUntil([&] { return loading.isSettled(); }));
    // The transcription gives up on the load, which cannot be interrupted.
    app->realtime.cancel();
    ASSERT_TRUE(waitUntil([&] { return !app.facts().realtimeLocked; }));
    finish();

    quit();
    const bool waited = ending.isSettled();
    ending.resolve();
    EXPECT_TRUE(waited);
    EXPECT_FALSE(runsThreadNamed("speech"));
}

} // namespace
} // namespace orvane::test
