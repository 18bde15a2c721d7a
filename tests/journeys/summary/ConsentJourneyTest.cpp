/*
 * Drives the app's window through the sheets and the popover that ask before text goes to a
 * language model, and counts what then reaches a local test server. A test prepares a transcribed
 * recording, scripts the answer to a numbered request, works the sheet, and compares the texts
 * shown with the request count. Request numbers run on through a whole test, so simple sums tell a
 * retry from a fresh start. The app has to be gone before the fixture's server and keyring are.
 */
#include "support/app/LanguageService.h"
#include "support/app/TestTranscription.h"
#include "support/core/TestProviders.h"
#include "support/local/TestLiveTranscript.h"
#include "support/platform/PrivateKeyring.h"
#include "support/ui/PrivateScreen.h"
#include "support/ui/WindowTest.h"

#include <QAccessible>
#include <QPlainTextEdit>

#include <csignal>

namespace orvane::test {
namespace {

class ConsentJourney : public WindowTest {
protected:
    ConsentJourney() { app.services.network = service.server.route(); }
    // The state goes before what it is connected to.
    ~ConsentJourney() override {
        // C++ destroys this class's members before those of WindowTest, so without this body the
        // app held by the base would outlive the server and keyring below.
        application.reset();
        app.quit();
    }

    // Leaves a transcribed recording selected for the menu commands to act on. The units decide
    // how many requests a summary takes: 1 unit needs 1 request, 4 units need 5.
    void prepare(int units) {
        launch();
        configureLanguageModel(app);
        transcribeInUnits(app, app.addRecording("产品周会"), units);
        clickRow("产品周会");
    }
    // A missing notice counts as empty text, so the wait goes on until one appears. Text after the
    // compared beginning is ignored.
    bool noticeBegins(std::string_view text) {
        return waitUntil([&] { return app->summary.notice().value_or("").starts_with(text); });
    }

    PrivateKeyring keyring;
    LanguageService service;
};

TEST_F(ConsentJourney, ASummaryIsSentAndRetriedOnlyAfterItsConsent) {
    prepare(4);
    chooseCommand(window(), "生成纪要…");
    EXPECT_TRUE(shows(openSheet(), "https://models.example/v1/chat/completions"));
    EXPECT_TRUE(shows(openSheet(), "OpenAI-compatible · HTTPS"));
    EXPECT_TRUE(shows(openSheet(), "UTF-8 字节 · 4 单元"));
    EXPECT_TRUE(shows(openSheet(), "5 次，重试计入每任务 20 次上限"));
    screenshot(window(), "summary-consent");
    // A reader hears the sheet under its title, and Tab reads its buttons as they are drawn, 取消 on the left first.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&openSheet())->text(QAccessible::Name), "发送文字生成纪要？");
    std::vector<std::string> stops;
    // Two buttons and three presses: the third has to come back to 取消, which shows that Tab goes
    // round within the sheet.
    for (int presses = 0; presses < 3; ++presses) {
        press("Tab");
        stops.push_back(focusName());
    }
    EXPECT_THAT(stops, testing::ElementsAre("取消", "确认发送", "取消"));
    press("Esc");
    EXPECT_TRUE(hides(window(), "发送文字生成纪要？"));
    EXPECT_EQ(service.count(), 0u);

    // The job takes 5 requests. Two are answered and the third is refused; the retry then sends
    // stages 3, 4 and 5, which makes 3 + 3 = 6. Starting over would have made 3 + 5 = 8.
    service.intercept(3, [](Peer& peer) { peer.respond(401); });
    chooseCommand(window(), "生成纪要…");
    click(openSheet(), "确认发送");
    ASSERT_TRUE(noticeBegins("总结凭据鉴权失败"));
    chooseCommand(window(), "重试未完成阶段…");
    EXPECT_TRUE(shows(window(), "仅未完成阶段，每任务累计最多 20 次"));
    click(openSheet(), "确认发送");
    EXPECT_TRUE(noticeBegins("纪要已保存"));
    EXPECT_EQ(service.count(), 6u);
}

TEST_F(ConsentJourney, ARetryAfterTheKeyWasReplacedSaysWhichKeyItSends) {
    prepare(4);
    const std::string firstKey = "sk-summary-key-5678";
    // prepare() has already configured a model. Doing it again with a known key, before the job
    // starts, fixes the last four characters that the sheet has to name.
    configureLanguageModel(app, firstKey);
    service.intercept(3, [](Peer& peer) { peer.respond(401); });
    chooseCommand(window(), "生成纪要…");
    click(openSheet(), "确认发送");
    ASSERT_TRUE(noticeBegins("总结凭据鉴权失败"));
    // The saved key changes between the failure and the retry. The job keeps the key it began
    // with, so the last of the six requests, which belongs to the retry, still carries the first
    // one.
    configureLanguageModel(app, "sk-other");
    chooseCommand(window(), "重试未完成阶段…");
    EXPECT_TRUE(shows(openSheet(), "将使用任务开始时的凭据（末四位 5678）发送并计费，不是现在保存的凭据；"
                                   "取消纪要后即不再使用并删除它。"));
    screenshot(window(), "summary-consent-replaced-key");
    click(openSheet(), "确认发送");
    EXPECT_TRUE(noticeBegins("纪要已保存"));
    ASSERT_EQ(service.count(), 6u);
    EXPECT_EQ(service.server.requests().back().header("Authorization"), "Bearer " + firstKey);
}

// Space presses the button that has the focus, and is also the player's key: it never sends. Return does.
TEST_F(ConsentJourney, SpaceOnAConsentSendsNothingAndReturnSends) {
    prepare(1);
    // The sheet is awaited first, so that Space cannot land in the window behind it. settle() then
    // gives an unwanted reaction time to show before the sheet is looked for again.
    const auto pressSpace = [&] {
        EXPECT_TRUE(shows(openSheet(), "确认发送"));
        press("Space");
        settle();
        EXPECT_TRUE(shows(openSheet(), "确认发送"));
    };
    const auto confirmWithKeys = [&] {
        pressSpace();
        press("Return");
        EXPECT_TRUE(hides(window(), "确认发送"));
    };
    chooseCommand(window(), "生成智能标题…");
    pressSpace();
    press("Esc");
    EXPECT_TRUE(hides(window(), "确认发送"));
    chooseCommand(window(), "生成纪要…");
    confirmWithKeys();
    EXPECT_TRUE(noticeBegins("纪要已保存"));
    EXPECT_EQ(service.count(), 1u);

    app->browser.setTab(DetailTab::summary);
    click(window(), "重新生成…");
    confirmWithKeys();
    // The first summary's notice has the same text and may still be up, so the second request is
    // awaited before the notice is checked.
    EXPECT_TRUE(waitUntil([&] { return service.count() == 2u; }));
    EXPECT_TRUE(noticeBegins("纪要已保存"));
    EXPECT_EQ(service.count(), 2u);
}

TEST_F(ConsentJourney, AServiceOnThisComputerIsNamedAsReachedOverPlainHTTP) {
    launch();
    configureTranscription(app, compatibleFields(ProviderPurpose::summary, "http://127.0.0.1:11434/v1"));
    transcribeInUnits(app, app.addRecording("产品周会"), 1);
    clickRow("产品周会");
    chooseCommand(window(), "生成纪要…");
    EXPECT_TRUE(shows(openSheet(), "http://127.0.0.1:11434/v1/chat/completions"));
    EXPECT_TRUE(shows(openSheet(), "OpenAI-compatible · HTTP"));
    // The HTTP label is also the beginning of the HTTPS one, so finding it does not rule out the
    // longer one.
    EXPECT_TRUE(hides(openSheet(), "OpenAI-compatible · HTTPS"));
}

TEST_F(ConsentJourney, AProgramKilledWhileSummarisingSendsNothingAtTheNextLaunch) {
    prepare(3);
    // The program goes by the real network, so it is given the server's own address.
    configureTranscription(app, compatibleFields(ProviderPurpose::summary, service.server.url("/v1")));
    // Three units take 4 requests. The first is answered and the second hangs, so the kill comes
    // with one stage done and one under way.
    service.intercept(2, [](Peer& peer) { peer.stall(); });
    app->browser.setTab(DetailTab::summary);
    // The places are measured in the test's own window but clicked in the separate program's, so
    // the two must be laid out alike. They have to be taken before the reset below destroys the
    // widgets.
    const auto placeOf = [&](QWidget& widget) { return widget.mapTo(&window(), widget.rect().center()); };
    const QPoint row = list().viewport()->mapTo(&window(), list().visualRect(list().currentIndex()).center());
    const QPoint summarize = placeOf(find(window(), "生成纪要"));
    application.reset();
    app.quit();

    const PrivateScreen screen;
    const auto program = screen.startProgram(app.services);
    screen.waitForWindows(*program, 1);
    const std::string main = screen.firstWindowOf(*program);
    const auto clickAt = [&](QPoint place) {
        screen.xdotool({"windowfocus", main, "mousemove", "--window", main, std::to_string(place.x()),
                        std::to_string(place.y()), "click", "1", "sleep", "0.3"});
    };
    // The clicks do nothing until the library is open. Return answers the consent.
    ASSERT_TRUE(waitUntil([&] {
        // A second window is taken to be the consent sheet. Until there is one, each round repeats
        // the clicks and Ctrl+2, which makes up for input that came too early.
        if (const auto open = screen.windowsOf(*program); open.size() > 1) {
            screen.xdotool({"windowfocus", open.back(), "key", "Return", "sleep", "0.3"});
        } else {
            clickAt(row);
            screen.xdotool({"key", "ctrl+2", "sleep", "0.3"});
            clickAt(summarize);
        }
        return service.count() >= 2;
    }));
    // SIGKILL cannot be caught, so the program has no chance to record the interruption itself.
    // wait() makes sure it is gone before the app is launched here again.
    program->signal(SIGKILL);
    program->wait();

    launch();
    clickRow("产品周会");
    app->browser.setTab(DetailTab::summary);
    EXPECT_TRUE(shows(window(), "纪要任务已中断，未自动重发"));
    EXPECT_EQ(service.count(), 2u);
    // Two requests were counted before the kill. The retry keeps the first stage and sends 2, 3
    // and 4, which gives 2 + 3 = 5.
    chooseCommand(window(), "重试未完成阶段…");
    click(openSheet(), "确认发送");
    EXPECT_TRUE(noticeBegins("纪要已保存"));
    // The stage that was on its way when the program died is sent again, once asked.
    EXPECT_EQ(service.count(), 5u);
}

TEST_F(ConsentJourney, AQuitWhileSummarisingSaysWhatItCostsFirst) {
    prepare(2);
    service.intercept(2, [](Peer& peer) { peer.stall(); });
    chooseCommand(window(), "生成纪要…");
    click(openSheet(), "确认发送");
    ASSERT_TRUE(waitUntil([&] { return service.count() == 2; }));
    press("Ctrl+Q");
    EXPECT_TRUE(shows(openSheet(), "正在生成纪要"));
    EXPECT_TRUE(shows(openSheet(), "已发出的请求可能已计费，其回答不会保存"));
    screenshot(window(), "quit-during-summary");
    // The answer on its way is lost by a quit: Space, the player's key, does not give it up.
    press("Space");
    settle();
    EXPECT_TRUE(shows(openSheet(), "中断并退出"));
    EXPECT_EQ(quitsApproved, 0);
    click(openSheet(), "继续生成");
    EXPECT_TRUE(hides(window(), "中断并退出"));
    EXPECT_EQ(quitsApproved, 0);
    chooseCommand(window(), "退出");
    press("Esc");
    EXPECT_TRUE(hides(window(), "中断并退出"));
    chooseCommand(window(), "退出");
    EXPECT_TRUE(shows(openSheet(), "中断并退出"));
    press("Return");
    EXPECT_TRUE(waitUntil([&] { return quitsApproved > 0; }));
}

TEST_F(ConsentJourney, ATitleIsSuggestedAfterAFailureAndApplied) {
    prepare(5);
    // The failure leaves the sheet open with its reason and another 确认发送, so the second click
    // below is a consent of its own, for the second request.
    service.intercept(1, [](Peer& peer) { peer.respond(500); });
    chooseCommand(window(), "生成智能标题…");
    EXPECT_TRUE(shows(openSheet(), "前 12000 字"));
    click(openSheet(), "确认发送");
    EXPECT_TRUE(shows(openSheet(), "总结服务出错（HTTP 500），原标题保留；重试可能再次计费"));
    screenshot(window(), "title-consent");
    click(openSheet(), "确认发送");
    EXPECT_TRUE(shows(openSheet(), LanguageService::title));
    screenshot(window(), "title-suggestion");
    click(openSheet(), "应用标题");
    EXPECT_TRUE(hides(window(), "标题建议"));
    EXPECT_EQ(selectedTitle(), LanguageService::title);

    service.intercept(3, [](Peer& peer) { peer.stall(); });
    chooseCommand(window(), "生成智能标题…");
    click(openSheet(), "确认发送");
    ASSERT_TRUE(waitUntil([&] { return service.count() == 3; }));
    // The close box leaves the request alone; Esc is the stop button's.
    openSheet().close();
    settle();
    EXPECT_TRUE(shows(openSheet(), "正在处理"));
    EXPECT_TRUE(app->titleGenerator.busy());
    press("Esc");
    // Esc has to end the request as well: the title is unlocked and the server has no connection
    // left open.
    EXPECT_TRUE(waitUntil([&] { return !app.facts().titleLocked && service.server.openConnectionCount() == 0; }));
    EXPECT_FALSE(app->titleGenerator.consent());
}

TEST_F(ConsentJourney, AQuestionSendsOnlyTheExcerptAndItsAnswerIsShownLiterally) {
    prepare(5);
    click(window(), "向转写内容提问");
    EXPECT_TRUE(shows(window(), "发送至 models.example · test-model"));
    auto& field = find(window(), "刚才提到了哪些要点？");
    ASSERT_TRUE(waitUntil([&] { return field.hasFocus(); }));
    QAccessibleInterface* popover = QAccessible::queryAccessibleInterface(field.window());
    EXPECT_EQ(popover->role(), QAccessible::Dialog);
    EXPECT_EQ(popover->text(QAccessible::Name), "问这份转写");
    typeText("哪天举行？");
    click(window(), "发送并提问");
    EXPECT_TRUE(shows(window(), LanguageService::reply));
    screenshot(window(), "question");
    const auto sent = service.server.requests().at(0).body;
    EXPECT_TRUE(sent.contains("哪天举行？"));
    EXPECT_FALSE(sent.contains("第0项"));

    service.intercept(2, [](Peer& peer) { peer.respond(429, "{}", {{"Retry-After", "30"}}); });
    // The question is still in the field, so the button alone sends it again. The 30 seconds in
    // the message come from the Retry-After header above.
    click(window(), "发送并提问");
    EXPECT_TRUE(shows(window(), "未获得回答：总结请求受限，请在 30 秒后明确重试。重试可能再次计费。"));
    screenshot(window(), "question-failure");

    service.intercept(3, [](Peer& peer) { peer.stall(); });
    click(window(), "发送并提问");
    ASSERT_TRUE(waitUntil([&] { return service.count() == 3; }));
    press("Esc");
    EXPECT_TRUE(hides(window(), "问这份转写"));
    EXPECT_TRUE(waitUntil([&] { return service.server.openConnectionCount() == 0; }));
}

TEST_F(ConsentJourney, AQuestionMayHaveSixHundredCharacters) {
    prepare(1);
    click(window(), "向转写内容提问");
    auto& field = find<QPlainTextEdit>(window(), "刚才提到了哪些要点？");
    const auto& send = find(window(), "发送并提问");
    // The counter goes by characters as a reader sees them: e with a combining accent is two code
    // units, so 600 of them are 1200 units and still count as 600. Blank text is counted too, 3
    // for a space, a line break and a space, yet it cannot be sent.
    const std::tuple<QString, const char*, bool> cases[] = {
        {QString(600, u'问'), "600 / 600", true},
        {QString(601, u'问'), "601 / 600", false},
        {QString("e\u0301").repeated(600), "600 / 600", true},
        {QString(" \n "), "3 / 600", false},
    };
    for (const auto& [question, counter, sendable] : cases) {
        field.setPlainText(question);
        EXPECT_TRUE(shows(window(), counter));
        EXPECT_EQ(send.isEnabled(), sendable) << counter;
    }
    EXPECT_EQ(service.count(), 0u);
}

TEST_F(ConsentJourney, AQuestionQuotesTheVersionOfTheTranscriptThatIsShown) {
    prepare(1);
    saveLiveTranscript(*app->session.library(), app->browser.selectedID().value(),
                       {{"现场第一句", 0, 1}, {"现场第二句", 1.5, 3}});
    app.run(app->browser.refresh());
    const auto excerptLines = [&](const char* version, const char* lines) {
        click(window(), version);
        click(window(), "向转写内容提问");
        // The result is kept before Esc closes the popover, so that the next call can pick its
        // version in the plain window.
        const bool shown = shows(window(), lines);
        press("Esc");
        EXPECT_TRUE(hides(window(), "问这份转写"));
        return shown;
    };
    EXPECT_TRUE(excerptLines("实时稿", "最近 2 段原文"));
    EXPECT_TRUE(excerptLines("录后稿", "最近 1 段原文"));
}

} // namespace
} // namespace orvane::test
