/*
 * Works the summary tab of a recording through the window: what it offers before, during and after
 * a job, and what then reaches the Markdown export and the agents' share. The fixture connects the
 * app to a test server, launches it and opens the tab while the recording has no transcript yet.
 * transcribe() then publishes one directly, and send() presses a button and confirms its consent.
 * Handlers set on the server decide which stages succeed, fail, hang or find nothing.
 */
#include "agent_share/SharedDirectory.h"
#include "agent_share/store/AgentShareReader.h"
#include "base/Json.h"
#include "platform/files/Files.h"
#include "support/app/LanguageService.h"
#include "support/app/TestTranscription.h"
#include "support/local/TestTranscripts.h"
#include "support/local/TranscriptionService.h"
#include "support/platform/PrivateKeyring.h"
#include "support/platform/PrivateSoundServer.h"
#include "support/ui/WindowTest.h"

#include <QCheckBox>

namespace orvane::test {
namespace {

void answerWithATodo(Peer& peer) {
    const auto units = parseJson(parseJson(peer.request().body)["messages"][1]["content"].get<std::string>());
    const Json reference{{"id", units[0]["id"]}, {"quote", "小林准备书单"}};
    const Json todo{{"kind", "todo"},
                    {"text", "准备下次的书单"},
                    {"owner", nullptr},
                    {"date", nullptr},
                    {"references", Json::array({reference})}};
    const Json message{{"role", "assistant"}, {"content", writeJson({{"items", Json::array({todo})}})}};
    const Json choice{{"finish_reason", "stop"}, {"message", message}};
    peer.respond(200, writeJson({{"choices", Json::array({choice})},
                                 {"usage", {{"prompt_tokens", 9}, {"completion_tokens", 9}, {"total_tokens", 18}}}}));
}

// A complete answer with no items: the stage succeeds and finds nothing, which is a different case
// from a refused request.
void answerNothing(Peer& peer) {
    const Json message{{"role", "assistant"}, {"content", R"({"items":[]})"}};
    const Json choice{{"finish_reason", "stop"}, {"message", message}};
    peer.respond(200, writeJson({{"choices", Json::array({choice})},
                                 {"usage", {{"prompt_tokens", 9}, {"completion_tokens", 3}, {"total_tokens", 12}}}}));
}

class SummaryTabJourney : public WindowTest {
protected:
    SummaryTabJourney() {
        app.services.network = service.server.route();
        launch();
        id = app.addRecording("读书会", tone(440, 20, {8000, 1}));
        openTab();
    }
    // The state goes before what it is connected to.
    ~SummaryTabJourney() override {
        application.reset();
        app.quit();
    }

    void openTab() {
        clickRow("读书会");
        app->browser.setTab(DetailTab::summary);
    }
    // Publishes without asking the server, so the request count stays as it is. The second
    // segment, from 4 to 20 seconds, is the same whatever first says; a second call with another
    // text changes just the opening sentence.
    void transcribe(const std::string& first = "读书会决定周六举行。") {
        publishTranscript(*app->session.library(), id, {{first, 0, 3}, {"小林准备书单。", 4, 20, "speaker_1"}});
        app.run(app->browser.refresh());
    }
    void send(const char* button) {
        click(window(), button);
        click(openSheet(), "确认发送");
    }
    std::string exportedMarkdown() {
        const TemporaryFolder folder;
        chooseCommand(window(), "导出 Markdown…");
        // The export asks for its destination through request(), so that is awaited before the
        // answer is given. The file is read before the return destroys the temporary folder.
        EXPECT_TRUE(waitUntil([&] { return app->exports.request().has_value(); }));
        app->exports.answer(ExportFlow::Answer{folder / "纪要.md"});
        EXPECT_TRUE(waitUntil([&] { return !app.facts().isExporting; }));
        return readFile(folder / "纪要.md");
    }
    ShareRecordingDetail sharedWithAgents() {
        // Turns sharing on and waits for the update, then reads through a new AgentShareReader, so
        // the checks see what the shared directory holds and not the app's own state.
        app->agentShare.update([](auto& settings) { settings = {.scope = AgentShareScope::all, .enabled = true}; });
        EXPECT_TRUE(waitUntil([&] { return !app->agentShare.updating(); }));
        return AgentShareReader(*sharedDirectory()).recording(id.string());
    }

    PrivateKeyring keyring;
    PrivateSoundServer sound;
    LanguageService service;
    Uuid id;
};

TEST_F(SummaryTabJourney, AQuotePlaysATodoLastsAndANewTranscriptMakesTheSummaryOld) {
    EXPECT_TRUE(shows(window(), "配置语言模型后可生成纪要"));
    configureLanguageModel(app);
    EXPECT_TRUE(shows(window(), "转写完成后可生成纪要"));
    transcribe();
    service.intercept(1, answerWithATodo);
    send("生成纪要");
    click(window(), "从 00:04 播放出处：准备下次的书单");
    EXPECT_TRUE(shows(find(window(), "纪要正文"), "说话人 1"));
    // The quote lies in the segment that starts at 4 seconds, hence 00:04 on the button. Playback
    // runs on while the test looks, so the position is at least 4 and not exactly 4.
    EXPECT_EQ(app->playback.snapshot().status, PlaybackStatus::playing);
    EXPECT_GE(app->playback.snapshot().position, 4);
    screenshots("summary-tab");

    // The box is looked up at each call, so the same check also works on the window that launch()
    // brings up below.
    const auto ticked = [&] { return find<QCheckBox>(window(), "准备下次的书单").isChecked(); };
    click(window(), "准备下次的书单");
    ASSERT_TRUE(waitUntil(ticked));
    launch();
    openTab();
    EXPECT_TRUE(ticked());
    EXPECT_THAT(exportedMarkdown(), testing::HasSubstr("- [x] 准备下次的书单\n来源（00:04）：小林准备书单\n"));
    EXPECT_THAT(sharedWithAgents().summary,
                testing::ElementsAre(ShareSummaryItem{"todo", "准备下次的书单", {}, {}, true, {{"小林准备书单", 4}}}));

    // The quoted segment is unchanged, yet one new sentence is enough to make the whole summary
    // old. The tab then no longer shows the 00:04 of the source.
    transcribe("读书会改到周日。");
    EXPECT_TRUE(shows(window(), "转写已更新，这份纪要基于旧内容"));
    EXPECT_TRUE(hides(find(window(), "纪要正文"), "00:04"));
    EXPECT_THAT(exportedMarkdown(), testing::HasSubstr("来源已变更 · 旧纪要"));
    EXPECT_EQ(sharedWithAgents().summaryState, "stale");
}

TEST_F(SummaryTabJourney, AfterANewTranscriptionTheExportAndTheAgentsHoldTheTranscriptThatIsShown) {
    configureLanguageModel(app);
    configureTranscription(app, postFields(PostProvider::whisper));
    TranscriptionService transcription;
    service.server.setHandler([&](Peer& peer) {
        if (peer.request().target.find("/audio/transcriptions") != std::string::npos)
            return transcription.serve(peer);
        answerWithATodo(peer);
    });
    transcribe();
    send("生成纪要");
    EXPECT_TRUE(shows(window(), "准备下次的书单"));
    chooseCommand(window(), "录后转写…");
    click(openSheet(), "确认发送");
    EXPECT_TRUE(shows(window(), "第1段。"));
    app->browser.setTab(DetailTab::summary);
    EXPECT_TRUE(shows(window(), "转写已更新，这份纪要基于旧内容"));

    const auto exported = exportedMarkdown();
    EXPECT_THAT(exported, testing::HasSubstr("来源已变更 · 旧纪要"));
    EXPECT_THAT(exported, testing::HasSubstr("来源（00:04）：小林准备书单\n"));
    // The export keeps the old quote with its former time, but the transcript under it is the new
    // one: EndsWith leaves no room for the two old segments.
    EXPECT_THAT(exported, testing::EndsWith("## 转写原文\n第1段。"));
    const auto shared = sharedWithAgents();
    EXPECT_EQ(shared.summaryState, "stale");
    ASSERT_EQ(shared.transcript.segments.size(), 1u);
    EXPECT_EQ(shared.transcript.segments[0].text, "第1段。");
}

TEST_F(SummaryTabJourney, AnOverlongTranscriptOffersARange) {
    configureLanguageModel(app);
    transcribeInUnits(app, id, 13);
    EXPECT_TRUE(shows(window(), "正文超出长度限制"));
    // Characters are counted from 1, so 0 is refused and the button is disabled. Once the start is
    // valid, a single request covers the range.
    fill(window(), "起始字", "0");
    EXPECT_TRUE(shows(window(), "文字范围无效"));
    EXPECT_FALSE(find(window(), "生成纪要").isEnabled());
    screenshots("summary-range");
    fill(window(), "起始字", "1");
    send("生成纪要");
    EXPECT_TRUE(shows(window(), "关键决定"));
    EXPECT_EQ(service.count(), 1u);
}

TEST_F(SummaryTabJourney, AFailedJobShowsItsStagesAndIsReachedFromTheSidebar) {
    configureLanguageModel(app);
    transcribeInUnits(app, id, 2);
    // Two units take 3 requests. The first is answered and this one refused, so the retry sends
    // the last two stages: 2 + 2 = 4.
    service.intercept(2, [](Peer& peer) { peer.respond(401); });
    send("生成纪要");
    EXPECT_TRUE(shows(window(), "请先重试或取消上方未完成的纪要"));
    click(window(), "已完成阶段 · 尚未形成完整纪要");
    EXPECT_TRUE(shows(window(), "周六举行读书会"));
    screenshots("summary-unfinished");

    app.addRecording("另一场");
    clickRow("另一场");
    click(window(), "前往未完成纪要：读书会");
    send("重试");
    EXPECT_TRUE(shows(window(), "重新生成…"));
    EXPECT_TRUE(hides(window(), "纪要未完成"));
    EXPECT_EQ(service.count(), 4u);
}

// Only a transcription that runs holds the other recordings: one that failed waits for its own retry.
TEST_F(SummaryTabJourney, ARetryWaitsOnlyWhileAnotherRecordingsTranscriptionRunsAndSaysSo) {
    configureLanguageModel(app);
    configureTranscription(app, postFields(PostProvider::whisper));
    transcribeInUnits(app, id, 2);
    // Summaries as the service answers them; the first transcription is refused, and the next one never answered.
    const auto transcriptions = std::make_shared<std::atomic<int>>(0);
    // The handler holds its own share of the counter, which therefore lives as long as the handler
    // does. It is atomic because the handler may run on another thread than the checks.
    service.server.setHandler([this, transcriptions](Peer& peer) {
        if (peer.request().target.find("/audio/transcriptions") != std::string::npos)
            return ++*transcriptions == 1 ? peer.respond(401) : peer.stall();
        // The request being served is already counted, so 2 means the summary's second stage. The
        // retry's requests come later and get ordinary answers.
        if (service.count() == 2)
            return peer.respond(401);
        LanguageService::answer(peer);
    });
    send("生成纪要");
    EXPECT_TRUE(shows(window(), "请先重试或取消上方未完成的纪要"));

    app.addRecording("另一场", tone(440, 20, {8000, 1}));
    clickRow("另一场");
    chooseCommand(window(), "录后转写…");
    click(openSheet(), "确认发送");
    EXPECT_TRUE(shows(window(), "重试转写"));
    openTab();
    EXPECT_TRUE(shows(window(), "请先重试或取消上方未完成的纪要"));
    EXPECT_FALSE(app.facts().transcriptionLocked);

    clickRow("另一场");
    click(window(), "重试转写");
    click(openSheet(), "确认发送");
    ASSERT_TRUE(waitUntil([&] { return *transcriptions == 2; }));
    openTab();
    const char* waits = "录后转写进行中，结束或取消后可重试";
    EXPECT_TRUE(shows(window(), waits));
    // The button is taken away and not merely disabled; the text awaited above stands for the
    // reason.
    EXPECT_EQ(findNow(window(), "重试"), nullptr);
    EXPECT_TRUE(shows(window(), "可先取消上方未完成的纪要，或等待后重试"));
    EXPECT_TRUE(hides(window(), "请先重试或取消上方未完成的纪要"));
    screenshots("summary-retry-waits");

    // The running transcription belongs to 另一场, yet it is cancelled while this recording is open,
    // and the retry comes back without a new selection.
    chooseCommand(window(), "取消转写");
    EXPECT_TRUE(hides(window(), waits));
    EXPECT_TRUE(shows(window(), "请先重试或取消上方未完成的纪要"));
    send("重试");
    EXPECT_TRUE(shows(window(), "重新生成…"));
}

// With the keys alone, the offer that goes away once the summary is asked for leaves the focus in the recording's
// detail, on the control before it (the end of the header), never in the search at the top.
TEST_F(SummaryTabJourney, GeneratedWithTheKeysTheFocusStaysInTheDetail) {
    configureLanguageModel(app);
    transcribe();
    service.server.setHandler(answerWithATodo);
    // Space is enough for the offer in the window, because it just opens the consent; the sheet
    // itself needs Return.
    ASSERT_TRUE(tabTo("生成纪要"));
    press("Space");
    EXPECT_TRUE(shows(openSheet(), "确认发送"));
    press("Return");
    EXPECT_TRUE(shows(window(), "准备下次的书单"));
    EXPECT_TRUE(focusComesTo("会议 · Agent 不可检索 · 检索已关闭"));
}

TEST_F(SummaryTabJourney, ATranscriptWithNothingToSummariseSaysSoAndOffersNoRetry) {
    configureLanguageModel(app);
    transcribeInUnits(app, id, 2);
    // The first stage finds nothing and the second is refused, then finds nothing when sent again.
    // With no items to bring together the closing request is left out, so the total is 3, where
    // the failed job of two units with findings took 4.
    service.server.setHandler([this](Peer& peer) { service.count() == 2 ? peer.respond(401) : answerNothing(peer); });
    send("生成纪要");
    EXPECT_TRUE(shows(window(), "请先重试或取消上方未完成的纪要"));
    // The one stage kept found nothing, so there is nothing to open.
    EXPECT_TRUE(hides(window(), "已完成阶段 · 尚未形成完整纪要"));

    send("重试");
    EXPECT_TRUE(shows(window(), "这段转写中没有可整理成纪要的内容"));
    EXPECT_TRUE(shows(window(), "生成纪要"));
    for (const char* gone : {"重试", "已完成阶段", "纪要未完成"})
        EXPECT_TRUE(hides(window(), gone)) << gone;
    EXPECT_EQ(service.count(), 3u);
    screenshots("summary-nothing");
}

TEST_F(SummaryTabJourney, UnfinishedJobsBeyondThreeAreCounted) {
    configureLanguageModel(app);
    const auto failWith401 = [](Peer& peer) { peer.respond(401); };
    for (int number = 1; number <= 5; ++number) {
        const std::string title = fmt::format("周会 {}", number);
        const Uuid recording = app.addRecording(title);
        transcribeInUnits(app, recording, 1);
        clickRow(title);
        app->browser.setTab(DetailTab::summary);
        // A recording of one unit sends one request here, and it is refused, so the number of the
        // request is also that of the recording.
        service.intercept(number, failWith401);
        send("生成纪要");
        ASSERT_TRUE(shows(window(), "请先重试或取消上方未完成的纪要")) << number;
        if (number == 3)
            EXPECT_TRUE(hides(window(), "个未完成纪要"));
    }
    EXPECT_TRUE(shows(window(), "另有 2 个未完成纪要"));
    screenshots("summary-overflow");
    // Three jobs are listed and the rest counted: 5 jobs leave 2 over, and 4 after this cancel
    // leave 1.
    click(window(), "取消未完成纪要：周会 3");
    EXPECT_TRUE(shows(window(), "另有 1 个未完成纪要"));

    // 取消 with the keys on the last row, until it goes: the focus stays in the list of jobs.
    const auto cancels = [&] {
        std::vector<QAbstractButton*> found;
        // findChildren() also returns hidden buttons, so the visible ones have to be picked out.
        for (auto* button : window().findChildren<QAbstractButton*>())
            if (button->isVisible() && button->accessibleName().startsWith("取消未完成纪要："))
                found.push_back(button);
        return found;
    };
    // Two rounds, with 4 and then 3 jobs left. Both begin with three rows, since the job that was
    // only counted moves up after the first cancel. The focus has to find another row although the
    // pressed button is gone.
    for (std::size_t left = 4; left > 2; --left) {
        ASSERT_EQ(cancels().size(), 3U);
        ASSERT_TRUE(tabTo(UiText(cancels().back()->accessibleName().toStdString())));
        press("Space");
        ASSERT_TRUE(waitUntil([&] { return app->summary.unfinished().size() == left - 1; }));
        EXPECT_TRUE(waitUntil([&] { return focusName().starts_with("取消未完成纪要："); }))
            << "the focus is on " << focusName();
    }
    EXPECT_TRUE(waitUntil([&] { return cancels().size() == 2U; }));
    EXPECT_TRUE(focusName().starts_with("取消未完成纪要：")) << "the focus is on " << focusName();

    // Where the recordings are not shown, their jobs read alike; a reader still tells their 取消 apart.
    app->browser.setShowDeleted(true);
    EXPECT_TRUE(shows(window(), "纪要未完成 · 另一条录音"));
    EXPECT_TRUE(findNow(window(), "取消未完成纪要：另一条录音（第 1 个）"));
    EXPECT_TRUE(findNow(window(), "取消未完成纪要：另一条录音（第 2 个）"));
}

} // namespace
} // namespace orvane::test
