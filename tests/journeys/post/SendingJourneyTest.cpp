#include "local/library/LocalLibrary.h"
#include "local/speakers/SpeakerStore.h"
#include "support/app/TestTranscription.h"
#include "support/local/TranscriptionService.h"
#include "support/platform/PrivateKeyring.h"
#include "support/ui/PrivateScreen.h"
#include "support/ui/SettingsTest.h"
#include "ui/kit/Kit.h"
#include "ui/post/PostTaskProgressView.h"

#include <QListView>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollArea>

#include <csignal>

namespace orvane::test {
namespace {

using Service = TranscriptionService;
using Step = Service::Step;
using testing::Contains;
using testing::ElementsAre;

class SendingJourney : public SettingsTest {
protected:
    SendingJourney() { app.services.network = service.route(); }
    // The state goes before what it is connected to.
    ~SendingJourney() override { quit(); }

    void quit() {
        application.reset();
        app.quit();
    }

    void prepare(const ProviderFields& fields, const Sound& sound = longMeeting()) {
        launch();
        configureTranscription(app, fields);
        app.addRecording("产品周会", sound);
        clickRow("产品周会");
    }

    void start() {
        chooseCommand(window(), "录后转写…");
        click(openSheet(), "确认发送");
    }

    // Of the selected recording, as the window has it.
    std::vector<double> sentenceStarts() {
        std::vector<double> starts;
        for (const auto& document : app->browser.selectedItem()->recording.postTranscript)
            for (const auto& sentence : document.sentences)
                starts.push_back(sentence.start.value());
        return starts;
    }
    void waitForSentences(std::size_t count) {
        ASSERT_TRUE(waitUntil([&] { return sentenceStarts().size() == count; })) << visibleText(window());
    }
    void waitForRequests(int count) {
        ASSERT_TRUE(waitUntil([&] { return service.count(Step::transcribe) == count; }));
    }

    // Confirms the open sheet, and expects that only what follows the first chunk is sent.
    void sendTheRest() {
        EXPECT_TRUE(shows(openSheet(), "从 03:00 至结尾 · 仅未完成区间（3 分 40 秒）"));
        EXPECT_TRUE(shows(openSheet(), "服务器可能已处理，重试可能再次计费。"));
        EXPECT_EQ(service.count(Step::transcribe), 2);
        click(openSheet(), "确认发送");
        waitForSentences(3);
        const auto heard = service.heard();
        ASSERT_EQ(heard.size(), 4u);
        EXPECT_TRUE(heard[2].audio == heard[1].audio);
        EXPECT_THAT(sentenceStarts(), ElementsAre(1.5, 181.5, 361.5));
        EXPECT_TRUE(hides(window(), "取消任务"));
    }

    // The windows of the program that it opens on top of its own and of its menu: a sheet, or a tooltip.
    using Sheets = std::function<std::vector<std::string>()>;
    void stopProgramDuringAJob(const std::function<void(const PrivateScreen&, ChildProcess&, const Sheets&)>& end);

    const PrivateKeyring keyring;
    Service service;
    ScriptedLocalModels models;
};

// The largest difference between the chunks, joined, and the recording.
float deviation(const std::vector<Service::Heard>& chunks, const Sound& recording, const Path& scratch) {
    Sound joined{recording.format};
    for (const auto& chunk : chunks) {
        replaceFile(scratch, chunk.audio);
        joined = joined + readSound(scratch);
    }
    if (joined.frames() != recording.frames())
        return 1;
    std::ranges::transform(joined.samples, recording.samples, joined.samples.begin(), std::minus());
    return joined.peak();
}

TEST_F(SendingJourney, ARecordingGoesChunkByChunkAndOnlyAfterConsent) {
    prepare(postFields(PostProvider::whisper));
    app.addRecording("另一条");
    click(window(), "更多录音操作");
    choose("录后转写…");
    EXPECT_TRUE(shows(openSheet(), "6 分 40 秒 · 全部音频"));
    EXPECT_TRUE(shows(openSheet(), "https://models.example/v1/audio/transcriptions"));
    screenshot(window(), "post-consent");
    press("Esc");
    EXPECT_TRUE(hides(window(), "确认发送"));
    EXPECT_FALSE(app->transcription.consent());
    EXPECT_EQ(service.server().connectionCount(), 0);

    auto second = service.hold(Step::transcribe, 2);
    auto third = service.hold(Step::transcribe, 3);
    start();
    waitForSentences(1);
    for (const auto* text : {"等待云端转写结果", "45%", "03:00 / 06:40", "已用时"})
        EXPECT_TRUE(shows(window(), text));
    screenshots("post-running");

    clickRow("另一条");
    EXPECT_TRUE(shows(window(), "正在转写另一条录音"));
    EXPECT_TRUE(shows(window(), "返回转写中录音"));
    EXPECT_FALSE(menuCommand(window(), "录后转写…").isEnabled());
    screenshot(window(), "post-elsewhere");
    click(window(), "前往查看");
    EXPECT_TRUE(shows(window(), "45%"));

    second.reset();
    waitForSentences(2);
    third.reset();
    waitForSentences(3);
    EXPECT_TRUE(hides(window(), "取消任务"));
    EXPECT_THAT(sentenceStarts(), ElementsAre(1.5, 181.5, 361.5));
    EXPECT_LT(deviation(service.heard(), longMeeting(), app.home / "chunk.wav"), 0.001);
    EXPECT_TRUE(is_empty(app.services.libraryFolder / "PostAudio"));
    EXPECT_TRUE(is_empty(app.services.libraryFolder / "PostSnapshots"));

    click(window(), "更多录音操作");
    EXPECT_THAT(menuEntries(), testing::IsSupersetOf({"(录后转写 · 云端)", "重新转写…"}));
    screenshot(window(), "post-menu");
    choose("录后转写设置…");
    EXPECT_TRUE(shows(settings(), "测试连接"));
}

// With the keys alone, the focus stays in the recording's detail: back on the offer when its consent is cancelled, and
// on the control before the offer (the end of the header) when the run fails, one Tab from the retry.
TEST_F(SendingJourney, TheFocusStaysInTheDetailWhenTheConsentIsCancelledOrTheRunFails) {
    prepare(postFields(PostProvider::whisper), tone(440, 4));
    ASSERT_TRUE(tabTo("开始录后转写"));
    press("Space");
    EXPECT_TRUE(shows(openSheet(), "确认发送"));
    press("Esc");
    EXPECT_TRUE(hides(window(), "确认发送"));
    EXPECT_TRUE(focusComesTo("开始录后转写"));

    service.script(Step::transcribe, 1, Service::reply(401));
    press("Space");
    EXPECT_TRUE(shows(openSheet(), "确认发送"));
    press("Return");
    EXPECT_TRUE(shows(window(), "重试转写"));
    EXPECT_TRUE(focusComesTo("会议 · Agent 不可检索 · 检索已关闭"));
    press("Tab");
    EXPECT_TRUE(focusComesTo("重试转写"));
}

// Space presses the button that has the focus, and is also the player's key: it never sends. Return does.
TEST_F(SendingJourney, SpaceOnAConsentSendsNothingAndReturnSends) {
    prepare(postFields(PostProvider::whisper), tone(440, 4));
    const auto confirmWithKeys = [&](QWidget& root) {
        EXPECT_TRUE(shows(openSheet(), "确认发送"));
        press("Space");
        settle();
        EXPECT_TRUE(shows(openSheet(), "确认发送"));
        press("Return");
        EXPECT_TRUE(hides(root, "确认发送"));
    };
    service.script(Step::transcribe, 1, Service::reply(401));
    chooseCommand(window(), "录后转写…");
    confirmWithKeys(window());
    EXPECT_TRUE(shows(window(), "重试转写"));
    click(window(), "重试转写");
    confirmWithKeys(window());
    waitForSentences(1);
    EXPECT_EQ(service.count(Step::transcribe), 2);

    openSettings(SettingsPage::transcription);
    click(settings(), "测试连接");
    confirmWithKeys(settings());
    EXPECT_TRUE(shows(settings(), "录后转写测试已完成"));
    EXPECT_EQ(service.count(Step::transcribe), 3);
}

// Another program that takes the library as the second chunk is about to be claimed stops the job: the window says
// so while it waits, also after a launch.
TEST_F(SendingJourney, AJobThatAHoldStoppedBetweenChunksSaysWhyAfterALaunch) {
    prepare(postFields(PostProvider::whisper), longMeeting().slice(0, 185));
    const std::string told = "资料库正被其他程序使用，转写未完成，已完成正文保留；重试可能再次计费";
    {
        const HoldBeforeSecondClaim hold(app);
        start();
        EXPECT_TRUE(shows(window(), told));
    }
    quit();
    launch();
    clickRow("产品周会");
    EXPECT_TRUE(shows(window(), told));
    screenshot(window(), "post-held-between-chunks");
}

TEST_F(SendingJourney, AfterARefusedKeyARetrySendsOnlyTheRest) {
    prepare(postFields(PostProvider::whisper));
    service.script(Step::transcribe, 2, Service::reply(401));
    start();
    EXPECT_TRUE(shows(window(), "转写鉴权失败，已完成正文保留；重试可能再次计费"));
    EXPECT_TRUE(shows(window(), "已保存 03:00 / 06:40"));
    screenshots("post-failed");
    click(window(), "重试转写");
    openSheet();
    screenshot(window(), "post-consent-retry");
    sendTheRest();
}

TEST_F(SendingJourney, AKeyReplacedDuringAJobLeavesTheKeyringWhenTheJobEnds) {
    prepare(postFields(PostProvider::whisper));
    auto second = service.hold(Step::transcribe, 2);
    start();
    waitForSentences(1);
    openSettings(SettingsPage::transcription);
    fill(settings(), "API Key", "sk-new");
    saveSettings();
    EXPECT_TRUE(shows(settings(), "配置已保存，凭据清理待处理"));
    EXPECT_EQ(keyring.itemCount(), 2u);

    // The job goes on with the key that it was confirmed with.
    second.reset();
    waitForSentences(3);
    EXPECT_TRUE(waitUntil([&] { return keyring.itemCount() == 1u && app->providers.saved().pendingCleanup == 0; }));
    EXPECT_TRUE(shows(settings(), "凭据清理完成"));
}

// A job that failed goes on with the key that it began with; the settings and the retry's sheet say so.
TEST_F(SendingJourney, ARetryAfterTheKeyWasReplacedSaysWhichKeyItSends) {
    const std::string firstKey = "sk-journey-key-4321";
    service.acceptKey(firstKey);
    launch();
    configureTranscription(app, postFields(PostProvider::whisper), firstKey);
    app.addRecording("产品周会", longMeeting());
    clickRow("产品周会");
    service.script(Step::transcribe, 2, Service::reply(503));
    start();
    EXPECT_TRUE(shows(window(), "已保存 03:00 / 06:40"));

    openSettings(SettingsPage::transcription);
    fill(settings(), "API Key", "sk-new");
    saveSettings();
    EXPECT_TRUE(shows(settings(), "配置已保存，凭据清理待处理"));
    openSettings(SettingsPage::privacy);
    EXPECT_TRUE(shows(settings(), "仍使用已替换凭据的任务"));
    EXPECT_TRUE(shows(settings(), "录后转写 · 产品周会"));
    auto& holders = find<QWidget>(settings(), "录后转写 · 产品周会");
    for (QWidget* parent = holders.parentWidget(); parent; parent = parent->parentWidget())
        if (auto* page = qobject_cast<QScrollArea*>(parent))
            page->ensureWidgetVisible(&holders);
    screenshot(settings(), "settings-replaced-key");

    click(window(), "重试转写");
    EXPECT_TRUE(shows(openSheet(), "将使用任务开始时的凭据（末四位 4321）发送并计费，不是现在保存的凭据；"
                                   "取消任务后即不再使用并删除它。"));
    screenshot(window(), "post-consent-replaced-key");
    click(openSheet(), "确认发送");
    waitForSentences(3);
    for (const auto& heard : service.heard())
        EXPECT_EQ(heard.key, firstKey) << heard.number;
    EXPECT_TRUE(waitUntil([&] { return keyring.itemCount() == 1u; }));
    EXPECT_TRUE(hides(settings(), "录后转写 · 产品周会"));
}

TEST_F(SendingJourney, CancellingAStalledRequestKeepsTheTextAndTheJobCanBeContinued) {
    prepare(postFields(PostProvider::whisper));
    service.script(Step::transcribe, 2, Service::stall());
    start();
    waitForRequests(2);
    click(window(), "取消任务");
    EXPECT_TRUE(shows(window(), "转写已取消，已完成正文保留"));
    EXPECT_TRUE(waitUntil([&] { return service.server().openConnectionCount() == 0; }));
    waitForSentences(1);
    screenshot(window(), "post-cancelled");
    click(window(), "继续转写");
    sendTheRest();
}

// A transcription done again and cancelled keeps the earlier whole transcript, which is all that the banner speaks of.
TEST_F(SendingJourney, ACancelledNewTranscriptionClaimsNothingOfTheEarlierOne) {
    prepare(postFields(PostProvider::whisper));
    start();
    waitForSentences(3);
    service.script(Step::transcribe, 5, Service::stall());
    chooseCommand(window(), "录后转写…");
    click(openSheet(), "确认发送");
    waitForRequests(5);
    click(window(), "取消任务");
    EXPECT_TRUE(shows(window(), "转写已取消，已完成正文保留"));
    EXPECT_TRUE(hides(window(), "已保存 03:00 / 06:40"));
    EXPECT_THAT(sentenceStarts(), ElementsAre(1.5, 181.5, 361.5));
}

// The program is stopped by `end` while the second chunk is being sent; the next launch sends nothing unasked.
void SendingJourney::stopProgramDuringAJob(
    const std::function<void(const PrivateScreen&, ChildProcess&, const Sheets&)>& end) {
    auto fields = postFields(PostProvider::whisper);
    fields.http = service.server().url("/v1");
    prepare(fields);
    service.script(Step::transcribe, 2, Service::stall());
    const QMenuBar& bar = *window().findChild<QMenuBar*>();
    const auto actions = bar.actions();
    const QPoint menu = bar.actionGeometry(*std::ranges::find(actions, "转写(&T)", &QAction::text)).center();
    const QPoint row = list().viewport()->mapTo(&window(), list().visualRect(list().currentIndex()).center());
    quit();

    const PrivateScreen screen;
    const auto program = screen.startProgram(app.services);
    screen.waitForWindows(*program, 1);
    std::vector<std::string> own = screen.windowsOf(*program);
    const std::string main = own.front();
    const auto clickAt = [&](QPoint place) {
        screen.xdotool({"windowfocus", main, "mousemove", "--window", main, std::to_string(place.x()),
                        std::to_string(place.y()), "click", "1", "sleep", "0.3"});
    };
    const Sheets sheets = [&] {
        auto open = screen.windowsOf(*program);
        std::erase_if(open, [&](const std::string& id) { return std::ranges::find(own, id) != own.end(); });
        return open;
    };
    // The menu keeps its window, so it is told apart from a sheet once it has been seen open.
    screen.xdotool({"windowfocus", "--sync", main});
    clickAt(menu);
    screen.waitForWindows(*program, 2);
    own = screen.windowsOf(*program);
    ASSERT_TRUE(waitUntil([&] {
        screen.xdotool({"key", "Escape", "sleep", "0.3"});
        return screen.windowsOf(*program).size() == 1;
    }));
    // The clicks do nothing until the library is open. Return chooses the command, which opens the sheet. Keys that
    // came before the menu took them leave the menu open, and the next click closes it.
    ASSERT_TRUE(waitUntil([&] {
        if (!sheets().empty())
            return true;
        clickAt(row);
        clickAt(menu);
        screen.xdotool({"key", "Down", "Return", "sleep", "0.3"});
        return !sheets().empty();
    }));
    // Then Return answers the sheet, once its button can be pressed. The menu is not opened again: while the job runs,
    // the first command that Down reaches in it is 取消转写.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& sheet : sheets())
            screen.xdotool({"windowfocus", sheet, "key", "Return", "sleep", "0.3"});
        return !is_empty(app.services.libraryFolder / "PostLocks");
    }));
    waitForRequests(2);
    end(screen, *program, sheets);

    launch();
    clickRow("产品周会");
    EXPECT_TRUE(shows(window(), "转写已中断，未自动重发"));
    chooseCommand(window(), "继续未完成转写");
    sendTheRest();
}

TEST_F(SendingJourney, AfterAKillNothingIsResentUnasked) {
    stopProgramDuringAJob([](const PrivateScreen&, ChildProcess& program, const Sheets&) {
        program.signal(SIGKILL);
        program.wait();
    });
}

TEST_F(SendingJourney, QuittingAsksFirstAndThenStopsTheJobWithoutFailingIt) {
    stopProgramDuringAJob([](const PrivateScreen& screen, ChildProcess& program, const Sheets& sheets) {
        screen.xdotool({"windowfocus", "--sync", screen.windowsOf(program).front(), "key", "ctrl+q"});
        ASSERT_TRUE(waitUntil([&] { return !sheets().empty(); }));
        EXPECT_FALSE(program.exitStatus().has_value());
        // Return answers with the button that quits.
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& sheet : sheets())
                screen.xdotool({"windowfocus", sheet, "key", "Return", "sleep", "0.3"});
            return program.exitStatus().has_value();
        }));
        EXPECT_EQ(program.exitStatus(), 0);
    });
}

TEST_F(SendingJourney, AQuitWhileAProviderTranscribesSaysWhatItCostsFirst) {
    prepare(postFields(PostProvider::whisper));
    auto second = service.hold(Step::transcribe, 2);
    start();
    waitForSentences(1);
    press("Ctrl+Q");
    EXPECT_TRUE(shows(openSheet(), "正在云端转写"));
    EXPECT_TRUE(shows(openSheet(), "正在发送的音频可能已计费，其结果不会保存"));
    screenshot(window(), "quit-during-post");
    click(openSheet(), "继续转写");
    second.reset();
    waitForSentences(3);
    EXPECT_EQ(quitsApproved, 0);

    service.script(Step::transcribe, 4, Service::stall());
    chooseCommand(window(), "录后转写…");
    click(openSheet(), "确认发送");
    waitForRequests(4);
    chooseCommand(window(), "退出");
    click(openSheet(), "中断并退出");
    EXPECT_TRUE(waitUntil([&] { return quitsApproved > 0; }));
}

TEST_F(SendingJourney, GeminiIsToldTheParticipantsUnlessTheListIsTooLong) {
    prepare(postFields(PostProvider::gemini), tone(440, 4));
    SpeakerStore(app->session.library()).createPerson("李四");
    chooseCommand(window(), "录后转写…");
    auto& names = find<QPlainTextEdit>(openSheet(), "参会人名单提示（可选）");
    screenshot(window(), "post-consent-gemini");
    names.setPlainText(QString(4096, 'a'));
    EXPECT_TRUE(find(openSheet(), "确认发送").isEnabled());
    names.setPlainText(QString(4097, 'a'));
    EXPECT_TRUE(shows(openSheet(), "名单过长，请精简后再发送。"));
    EXPECT_FALSE(find(openSheet(), "确认发送").isEnabled());

    names.setPlainText("张三");
    click(openSheet(), "从人物库添加");
    choose("李四");
    click(openSheet(), "确认发送");
    waitForSentences(1);
    EXPECT_THAT(service.heard().at(0).instruction, testing::HasSubstr("张三、李四"));
}

TEST_F(SendingJourney, AnotherOnDeviceModelServesOneRun) {
    ProviderFields fields(ProviderPurpose::transcription);
    fields.localPost = {"zh_CN", XASRModel::offline};
    prepare(fields, tone(440, 4));
    app->transcription.setLocalModels(models);
    models.models = {XASRModel::fast};
    click(window(), "更多录音操作");
    choose("录后转写…");
    EXPECT_TRUE(shows(openSheet(), "未安装 R-IDI 离线版"));
    EXPECT_FALSE(find(openSheet(), "开始转写").isEnabled());
    screenshot(window(), "post-consent-local");

    pick(openSheet(), "本次模型", "R-IDI 极速版");
    click(openSheet(), "开始转写");
    EXPECT_TRUE(shows(window(), "正在本机转写"));
    models.report(PCM16WAV::sampleRate * 4);
    EXPECT_TRUE(shows(window(), "99%"));
    models.gate.resolve();
    waitForSentences(1);
    EXPECT_EQ(models.lastModel->model, XASRModel::fast);
    EXPECT_EQ(app->postRequests.defaultLocalPost(), fields.localPost);
    click(window(), "更多录音操作");
    EXPECT_THAT(menuEntries(), Contains("(录后转写 · R-IDI 极速版)"));
}

// How much of the progress bar is drawn filled, and the percent beside it, at one moment. The track's colour is
// taken from the right end, which must not be filled the first time.
std::pair<double, int> progressShown(QWidget& window, std::optional<QColor>& track) {
    QWidget* view = nullptr;
    for (QWidget* child : window.findChildren<QWidget*>())
        if (dynamic_cast<PostTaskProgressView*>(child))
            view = child;
    QWidget* bar = nullptr;
    int percent = -1;
    for (QWidget* child : view->findChildren<QWidget*>()) {
        if (auto* label = dynamic_cast<Label*>(child); label && label->text().endsWith('%'))
            percent = label->text().chopped(1).toInt();
        else if (child->height() == 4)
            bar = child;
    }
    const QImage image = bar->grab().toImage();
    if (!track)
        track = image.pixelColor(image.width() - 3, 2);
    int filled = 0;
    for (int x = 2; x < image.width() - 3; ++x) {
        const QColor pixel = image.pixelColor(x, 2);
        filled += std::abs(pixel.red() - track->red()) + std::abs(pixel.blue() - track->blue()) > 60;
    }
    return {static_cast<double>(filled) / (image.width() - 5), percent};
}

TEST_F(SendingJourney, TheProgressTextAndItsBarShowOneFigure) {
    ProviderFields fields(ProviderPurpose::transcription);
    fields.localPost = {"zh_CN", XASRModel::offline};
    prepare(fields, tone(440, 20));
    app->transcription.setLocalModels(models);
    models.models = {XASRModel::fast};
    click(window(), "更多录音操作");
    choose("录后转写…");
    pick(openSheet(), "本次模型", "R-IDI 极速版");
    click(openSheet(), "开始转写");
    EXPECT_TRUE(shows(window(), "正在本机转写"));
    theme().apply(theme().palette(), false); // The bar moves as it does on a desktop.
    std::optional<QColor> track;
    // A report within a tenth of a second of the last is dropped unless it reaches the end.
    for (const auto& [frames, percent] : {std::pair(PCM16WAV::sampleRate * 2, 10), {PCM16WAV::sampleRate * 20, 99}}) {
        const int before = progressShown(window(), track).second;
        models.report(frames);
        // Caught at the first change of the text, before the bar could catch up with it.
        std::pair<double, int> shown;
        ASSERT_TRUE(waitUntil([&] { return (shown = progressShown(window(), track)).second != before; }));
        EXPECT_NEAR(shown.first, shown.second / 100.0, 0.02) << shown.second << "%";
        EXPECT_TRUE(shows(window(), fmt::format("{}%", percent)));
    }
    models.gate.resolve();
    waitForSentences(1);
}

TEST_F(SendingJourney, AConnectionTestSendsOneSecondWithTheDraftsKey) {
    const auto test = [&](const char* result) {
        click(settings(), "测试连接");
        click(openSheet(), "确认发送");
        EXPECT_TRUE(shows(settings(), result));
    };
    launch();
    openSettings(SettingsPage::transcription);
    app->settings.update([](ProviderDraft& draft) { draft.fields = postFields(PostProvider::whisper); });
    fill(settings(), "API Key", "sk-wrong");
    test("转写鉴权失败，配置未修改");
    fill(settings(), "API Key", "sk-test");
    test("录后转写测试已完成");
    EXPECT_EQ(keyring.itemCount(), 0u);

    saveSettings();
    test("录后转写测试已完成");
    screenshot(settings(), "post-connection-test");
    ASSERT_EQ(service.heard().size(), 2u);
    EXPECT_EQ(service.heard()[1].audio, PCM16WAV::header(16000) + std::string(32000, '\0'));
}

} // namespace
} // namespace orvane::test
