/*
 * Drives the provider and model editor in the settings window as a user would, typing, clicking
 * and reading back what is shown, while a loopback server answers for the remote services. A test
 * sets up what the application needs, calls launch(), opens a settings page and then edits a draft
 * that it saves, reverts or leaves. The server records the requests and connections, so a test can
 * prove what was sent and what was not. Tests that need a key to be stored create a
 * PrivateKeyring; without one, saving a typed key fails. For model lists, openPicker() starts the
 * fetch and waits for its end, and listedModels() then reads the rows.
 */
#include "app/MainExecutor.h"
#include "local/summary/SummaryTransport.h"
#include "support/base/ManualClock.h"
#include "support/platform/LoopbackServer.h"
#include "support/platform/PrivateKeyring.h"
#include "support/ui/SettingsTest.h"
#include "ui/kit/Kit.h"

#include <QApplication>

namespace orvane::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

class ModelEditorJourney : public SettingsTest {
protected:
    ModelEditorJourney() { app.services.network = server.route(); }

    QLineEdit& field(const UiText& name) { return find<QLineEdit>(settings(), name); }
    // The address and the model id may take several lines.
    QPlainTextEdit& lines(const UiText& name) { return find<QPlainTextEdit>(settings(), name); }
    QString textOf(const UiText& name) { return lines(name).toPlainText(); }
    UiText picked(const UiText& name) { return find<QComboBox>(settings(), name).currentText(); }

    // Returns once the fetching notice is gone, so the caller can read the list or the failure at
    // once. A test whose server stalls has to click the button itself, because this wait would not
    // be met.
    void openPicker() {
        click(settings(), "选择模型");
        EXPECT_TRUE(hides(settings(), "正在获取模型…"));
    }
    // Reads the display text of the rows, which is the model's name where the service gives one
    // and its id otherwise: {"id":"second-embedding","display_name":"Second"} is listed as
    // "Second".
    std::vector<std::string> listedModels() {
        settle();
        const QAbstractItemModel& model = *find<QListView>(settings(), "模型").model();
        std::vector<std::string> names;
        for (int row = 0; row < model.rowCount(); ++row)
            names.push_back(model.index(row, 0).data().toString().toStdString());
        return names;
    }

    LoopbackServer server;
};

TEST_F(ModelEditorJourney, ASavedKeyIsInTheKeyringAloneAndGoesOnlyToItsService) {
    const std::string key = "sk-very-secret";
    PrivateKeyring keyring;
    server.setHandler([](Peer& peer) { peer.respond(200, R"({"data":[{"id":"served"}]})"); });
    // The capture spans both launches, so it covers typing the key, saving it, reading it back and
    // sending it.
    testing::internal::CaptureStderr();
    launch();
    openSettings(SettingsPage::summary);
    enterProvider("https://models.example/v1", key);
    press("Return");
    EXPECT_TRUE(shows(settings(), "配置已保存"));
    EXPECT_EQ(field("API Key").text(), "");
    EXPECT_EQ(keyring.itemCount(), 1u);
    // The regular-file check comes first, so readFile is not called on a directory.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app.home.path()))
        EXPECT_FALSE(entry.is_regular_file() && readFile(entry).contains(key)) << entry;

    // The key field was emptied by the save, so after this second launch the key can come from the
    // keyring alone.
    keyring.restart();
    launch();
    openSettings(SettingsPage::summary);
    EXPECT_TRUE(shows(settings(), "已保存，留空保留"));
    screenshot(settings(), "editor-saved");
    openPicker();
    EXPECT_THAT(testing::internal::GetCapturedStderr(), Not(HasSubstr(key)));
    EXPECT_THAT(listedModels(), ElementsAre("served"));
    // Request 0 is the model list fetch: saving the key and starting again sent nothing before it.
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer " + key);
    press("Esc");

    // The saved key belongs to models.example. With another host in the draft the picker reports
    // that no key is available, and the connection count stays at the one from the first fetch.
    fill(settings(), "服务地址", "https://other.example/v1");
    openPicker();
    EXPECT_TRUE(shows(settings(), "当前服务无可用 API Key"));
    EXPECT_TRUE(shows(settings(), "无内置预设"));
    EXPECT_EQ(server.connectionCount(), 1);
    press("Esc");

    click(settings(), "移除已保存的服务凭据");
    click(openSheet(), "移除");
    EXPECT_TRUE(shows(settings(), "未配置"));
    // Removing the credentials drops the unsaved address too: the field is back at models.example,
    // not at the other.example typed above.
    EXPECT_EQ(textOf("服务地址"), "https://models.example/v1");
    EXPECT_EQ(keyring.itemCount(), 0u);
}

TEST_F(ModelEditorJourney, AnAbsentOrLockedKeyringSaysSoAndKeepsTheDraft) {
    launch();
    openSettings(SettingsPage::transcription);
    enterProvider("https://models.example/v1", "sk-typed");
    click(settings(), "保存");
    EXPECT_TRUE(shows(settings(), "系统钥匙串不可用，草稿已保留"));

    // Created after launch, so the running application has to find a keyring that was absent at
    // the first attempt. Locked, it gives a different message from a missing one.
    PrivateKeyring keyring;
    keyring.lock();
    click(settings(), "保存");
    EXPECT_TRUE(shows(settings(), "系统钥匙串未允许保存，草稿已保留"));
    EXPECT_EQ(field("API Key").text(), "sk-typed");

    // The failure of the last attempt does not hide why the next one is not possible.
    fill(settings(), "模型 ID", "");
    EXPECT_TRUE(shows(settings(), "请填写有效的模型名称和服务地址"));
    fill(settings(), "模型 ID", "whisper-1");
    // Both refusals kept the typed key, so this save needs no second entry of it.
    keyring.restart();
    saveSettings();
}

TEST_F(ModelEditorJourney, ATypedKeyStaysHiddenAndDoesNotFollowTheAddress) {
    launch();
    openSettings(SettingsPage::summary);
    enterProvider("https://models.example/v1", "sk-typed");
    EXPECT_THAT(visibleText(settings()), Not(HasSubstr("sk-typed")));
    // Two ways of leaving the key field: focus moves to another field, or another window comes to
    // the front. Either must hide the key again, so each round reveals it anew.
    for (const Action& leave : {Action([&] { lines("模型 ID").setFocus(); }), Action([&] { showWindow(window()); })}) {
        click(settings(), "显示 API Key");
        EXPECT_TRUE(shows(settings(), "sk-typed"));
        leave();
        EXPECT_TRUE(hides(settings(), "sk-typed"));
    }

    showWindow(settings());
    // The host is the same and just the scheme changes, yet the typed key is cleared. Otherwise a
    // key meant for HTTPS could go out in plain text.
    fill(settings(), "服务地址", "http://models.example/v1");
    EXPECT_EQ(field("API Key").text(), "");
    // The field's undo history must not bring the cleared key back.
    field("API Key").undo();
    EXPECT_EQ(field("API Key").text(), "");
    EXPECT_TRUE(shows(settings(), "远程服务地址必须使用 HTTPS"));
    EXPECT_FALSE(find(settings(), "保存").isEnabled());
    screenshot(settings(), "editor-issue");

    // Typing a known provider's address does not switch the provider shown: it stays on the custom
    // entry until one is picked or the draft is reverted.
    fill(settings(), "服务地址", "https://api.deepseek.com/v1");
    EXPECT_EQ(picked("服务商"), "自定义 (OpenAI 兼容)");
    click(settings(), "还原");
    EXPECT_EQ(picked("服务商"), "通义千问 (DashScope / 百炼)");
    // The save button is gone, not just disabled, once the draft equals what is stored.
    EXPECT_FALSE(findNow(settings(), "保存"));
}

TEST_F(ModelEditorJourney, PickingTheProviderThatIsShownPutsBackItsDefaults) {
    launch();
    openSettings(SettingsPage::summary);
    pick(settings(), "服务商", "DeepSeek (深度求索)");
    const auto address = textOf("服务地址");
    // The picked provider stays shown over an address of another.
    fill(settings(), "服务地址", "https://models.example/v1");
    fill(settings(), "模型 ID", "my-own-model");
    ASSERT_EQ(picked("服务商"), "DeepSeek (深度求索)");
    screenshot(settings(), "editor-own-address");
    // The entry is already current, so a handler tied to a change of the combo box's index would
    // not run. Picking it again must still restore both address and model.
    pick(settings(), "服务商", "DeepSeek (深度求索)");
    EXPECT_EQ(textOf("服务地址"), address);
    EXPECT_EQ(textOf("模型 ID"), "deepseek-flash");
    click(settings(), "还原");

    openSettings(SettingsPage::transcription);
    ASSERT_EQ(picked("服务商"), "阿里云百炼");
    fill(settings(), "模型 ID", "my-own-model");
    pick(settings(), "服务商", "阿里云百炼");
    EXPECT_EQ(textOf("模型 ID"), "qwen-audio-3.1-asr-flash");
}

TEST_F(ModelEditorJourney, TheAddressAndTheModelGrowToFourLines) {
    launch();
    openSettings(SettingsPage::summary);
    for (const char* name : {"服务地址", "模型 ID"}) {
        // The prefix is 23 characters, so lengths 1, 100, 400 and 600 give texts of 24, 123, 423
        // and 623 characters.
        const auto heightWith = [&](std::size_t length) {
            fill(settings(), name, "https://models.example/" + std::string(length, 'a'));
            settle();
            return lines(name).height();
        };
        const int one = heightWith(1);
        EXPECT_EQ(one, field("API Key").height()) << name;
        const int two = heightWith(100);
        EXPECT_GT(two, one) << name;
        const int four = heightWith(400);
        EXPECT_GT(four, two) << name;
        // 600 more characters take no more height than 400: the field has reached its limit.
        EXPECT_EQ(heightWith(600), four) << name;
        screenshot(settings(), "editor-long-values");
        // The extra lines come from wrapping alone. Return must not put a line break into an
        // address or a model id.
        press("Return");
        EXPECT_FALSE(textOf(name).contains('\n')) << name;
    }
}

TEST_F(ModelEditorJourney, TheLivePageEditsItsRegionAndModelAndReusesAKey) {
    const PrivateKeyring keyring;
    launch();
    openSettings(SettingsPage::transcription);
    fill(settings(), "API Key", "sk-shared");
    saveSettings();

    openSettings(SettingsPage::realtime);
    click(settings(), "云端");
    // A whole pasted address, spaces included, is reduced to its parts: "team" becomes the
    // workspace and "ap-southeast-1" selects the region 新加坡. The choice of key source is absent in
    // this state.
    fill(settings(), "业务空间 ID", " https://team.ap-southeast-1.maas.aliyuncs.com/api/v1 ");
    EXPECT_EQ(field("业务空间 ID").text(), "team");
    EXPECT_EQ(picked("地域"), "新加坡");
    EXPECT_FALSE(findNow(settings(), "密钥来源"));

    click(settings(), "本机");
    click(openSheet(), "取消");
    // Segment 1 is the cloud. Cancelling the sheet leaves it selected; confirming below switches
    // over and discards the region taken from the address, so 北京 is shown on return.
    EXPECT_EQ(find<SegmentedControl>(settings(), "识别引擎").current(), 1);
    click(settings(), "本机");
    click(openSheet(), "切换到本机");
    click(settings(), "云端");
    EXPECT_EQ(picked("地域"), "北京");

    pick(settings(), "密钥来源", "复用录后转写的 API Key");
    fill(settings(), "模型 ID", "live-model");
    EXPECT_TRUE(shows(settings(), "复用已保存的密钥"));
    screenshot(settings(), "editor-live");
    saveSettings();
    // Reusing the transcription key stores no second copy: the keyring still holds one item.
    EXPECT_EQ(keyring.itemCount(), 1u);
    openSettings(SettingsPage::recording);
    EXPECT_TRUE(shows(settings(), "云端 · live-model"));
}

TEST_F(ModelEditorJourney, OtherFeaturesSectionsFollowTheRoute) {
    launch();
    // Filled after launch, as the slots belong to the window, and before the settings open, so
    // that the pages are built with them.
    SettingsSlots& places = window().workbench().settings;
    places.localSpeech.modelChoice = [](ProviderPurpose) { return new FormSection("local choice"); };
    places.hostedService = {"https://hosted.example", [] { return new FormSection("account"); }};
    openSettings(SettingsPage::transcription);
    click(settings(), "本机");
    EXPECT_TRUE(shows(settings(), "local choice"));
    click(settings(), "云端");
    click(settings(), "Orvane 托管");
    EXPECT_TRUE(shows(settings(), "account"));
    EXPECT_THAT(visibleText(settings()), Not(testing::AnyOf(HasSubstr("local choice"), HasSubstr("服务商"))));
    saveSettings();

    launch();
    // The new window needs its slot filled again. The route saved above was for hosted.example, so
    // a different hosted address now has to raise the mismatch notice.
    window().workbench().settings.hostedService = {"https://elsewhere.example", {}};
    openSettings(SettingsPage::transcription);
    EXPECT_TRUE(shows(settings(), "托管地址与当前环境不符，请检查配置。"));
    click(settings(), "自带 API Key（BYOK）");
    fill(settings(), "API Key", "typed");
    EXPECT_FALSE(find(settings(), "Orvane 托管").isEnabled());
}

TEST_F(ModelEditorJourney, ThePickerPagesThroughTheListAndKeepsItForFiveMinutes) {
    // The executor must be replaced before launch(). The list's age is then measured by this
    // clock, and the test passes five minutes without waiting.
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    // The list comes in two pages: the first says has_more, and the next is asked for with the
    // last id seen. One full fetch therefore costs two requests.
    server.setHandler([](Peer& peer) {
        peer.respond(200, peer.request().target.ends_with("?after_id=first")
                              ? R"({"data":[{"id":"second-embedding","display_name":"Second"}]})"
                              : R"({"data":[{"id":"first"}],"has_more":true})");
    });
    launch();
    openSettings(SettingsPage::summary);
    pick(settings(), "服务商", "Anthropic (Claude)");
    openPicker();
    EXPECT_EQ(listedModels().size(), 4u);
    screenshot(settings(), "picker-presets");
    press("Esc");

    fill(settings(), "API Key", "sk-typed");
    openPicker();
    EXPECT_THAT(listedModels(), ElementsAre("first", "Second"));
    EXPECT_FALSE(findNow(settings(), "全部模型"));
    press("Down");
    press("Down");
    press("Return");
    // The row reads "Second", but the field takes the model's id.
    EXPECT_EQ(textOf("模型 ID"), "second-embedding");

    // After 299 s the kept list still serves and the count stays at 2. One more second makes 300,
    // the list is fetched again, and its two pages bring the count to 4.
    for (const auto& [wait, requests] : {std::pair{299s, 2u}, {1s, 4u}}) {
        clock->advance(wait);
        openPicker();
        EXPECT_EQ(server.requests().size(), requests);
        click(settings(), "查看内置预设");
        EXPECT_EQ(listedModels().size(), 4u);
        press("Esc");
    }
}

TEST_F(ModelEditorJourney, ThePickerFiltersAMixedListForThePurpose) {
    server.setHandler([](Peer& peer) {
        peer.respond(200, R"({"data":[{"id":"chat"},{"id":"Whisper-1"},{"id":"tts-1"},{"id":"mini-tts"},
                                      {"id":"gpt-realtime"},{"id":"gpt-transcribe","name":"Écoute"}]})");
    });
    launch();
    openSettings(SettingsPage::summary);
    enterProvider("https://models.example/v1", "sk-typed", "chat");
    openPicker();
    // "tts-1" is left out while "mini-tts" stays, so containing "tts" is not enough to exclude a
    // model.
    EXPECT_THAT(listedModels(), ElementsAre("chat", "mini-tts"));
    // The search ignores outer spaces and case, accented letters included, and looks past the
    // purpose filter: Écoute is found though the list above left it out. A blank search returns to
    // the filtered two.
    fill(settings(), "搜索名称或模型 ID", " éCOUTE ");
    EXPECT_THAT(listedModels(), ElementsAre("Écoute"));
    fill(settings(), "搜索名称或模型 ID", " ");
    EXPECT_TRUE(shows(settings(), "2 个匹配"));
    click(settings(), "全部模型");
    EXPECT_TRUE(shows(settings(), "6 个匹配"));
    screenshot(settings(), "picker-fetched");
    press("Esc");
    click(settings(), "还原");

    openSettings(SettingsPage::transcription);
    enterProvider("https://models.example/v1", "sk-typed");
    openPicker();
    // Écoute qualifies through its id, gpt-transcribe, as its name says nothing of the purpose.
    EXPECT_THAT(listedModels(), ElementsAre("Whisper-1", "Écoute"));
    server.setHandler([](Peer& peer) { peer.respond(200, R"({"data":[{"id":"chat"}]})"); });
    EXPECT_EQ(find<QPushButton>(settings(), "刷新列表").toolTip(), "刷新模型列表");
    click(settings(), "刷新列表");
    // "chat" was filtered out for transcription a moment ago. Now that it is the sole model served
    // it is listed and can be picked, so the filter does not leave the user with an empty list.
    EXPECT_TRUE(shows(settings(), "1 个匹配"));
    clickAt(*find<QListView>(settings(), "模型").viewport(), {20, 10});
    EXPECT_EQ(textOf("模型 ID"), "chat");
    EXPECT_FALSE(QApplication::activePopupWidget());
}

TEST_F(ModelEditorJourney, ThePickerWordsEachFailureAndClosingItEndsTheFetch) {
    launch();
    openSettings(SettingsPage::summary);
    enterProvider("https://models.example/v1", "sk-typed");
    const char* unusable = "无法获取列表。请检查地址，或手动输入模型 ID。";
    // The oversized reply is valid JSON padded with spaces beyond the limit, so its size is the
    // one reason to refuse it.
    const std::tuple<int, std::string, const char*> replies[] = {
        {401, "", "请检查此服务地址的 API Key 和模型列表权限。"},
        {307, "", unusable},
        {200, "<html>", unusable},
        {200, R"({"data":[{"id":"a"}]})" + std::string(SummaryTransport::maximumModelListBytes, ' '), unusable},
        {200, R"({"data":[]})", "服务商未返回模型，可手动输入模型 ID。"}};
    for (const auto& [status, body, issue] : replies) {
        server.setHandler([status, body](Peer& peer) { peer.respond(status, body, {{"Location", "/elsewhere"}}); });
        openPicker();
        EXPECT_THAT(visibleText(settings()), HasSubstr(issue));
        press("Esc");
    }
    // Five replies, five requests: the redirect to /elsewhere was not followed, and no failure or
    // empty list was kept in place of a new fetch.
    EXPECT_EQ(server.requests().size(), std::size(replies));

    server.setHandler([](Peer& peer) { peer.stall(); });
    click(settings(), "选择模型");
    // Waits for the sixth request to arrive, so that Esc interrupts a fetch under way. The stalled
    // reply never ends by itself, so the connection closes because the picker did.
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() > std::size(replies); }));
    screenshot(settings(), "picker-fetching");
    press("Esc");
    EXPECT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
}

// Turns the test's answer into the outcome of a connection test: true completes the task, false
// fails it with `unauthorized`. The wait is cancellable, so an interrupted run can end without an
// answer.
Task<> awaitAnswer(Future<bool> answer) {
    require(co_await answer.cancellable(), SummaryError::unauthorized);
}

TEST_F(ModelEditorJourney, AConnectionTestNeedsConsentAndLabelsOnlyWhatItTested) {
    const PrivateKeyring keyring;
    launch();
    // One unresolved answer for each run started, the latest at the back. The task holds its own
    // copy of the future, so growth of the vector does not disturb a waiting run.
    std::vector<Future<bool>> runs;
    app->connectionTests.add(ProviderPurpose::summary,
                             {[&](const auto&, const auto&) { return awaitAnswer(runs.emplace_back()); }, "it works",
                              [](const std::exception&) { return "it fails"; }});
    // Looking for the cancel button last makes sure that the test is running before the caller
    // goes on.
    const auto startTest = [&] {
        click(settings(), "测试连接");
        click(openSheet(), "确认发送");
        find(settings(), "取消测试");
    };
    openSettings(SettingsPage::summary);
    EXPECT_FALSE(find(settings(), "测试连接").isEnabled());
    enterProvider("https://models.example/v1", "sk-typed");
    click(settings(), "测试连接");
    // The consent names the full address that the text goes to: the draft's base address followed
    // by /chat/completions. Cancelling must start no run.
    EXPECT_TRUE(shows(openSheet(), "发送自制合成文字至\nhttps://models.example/v1/chat/completions\n"));
    screenshot(settings(), "editor-consent");
    click(openSheet(), "取消");
    EXPECT_TRUE(runs.empty());

    startTest();
    EXPECT_TRUE(app.facts().summaryTestBusy);
    EXPECT_FALSE(find(settings(), "保存").isEnabled());
    screenshot(settings(), "editor-testing");
    runs.back().resolve(true);
    EXPECT_TRUE(shows(settings(), "it works"));
    // Saving the very draft that was tested keeps its result, now shown as a label.
    saveSettings();
    EXPECT_TRUE(shows(settings(), "连接测试通过"));

    // Cancelling and closing the window both end the run and leave no notice, neither a success
    // nor a failure. The second closes the settings, so they are opened again after the loop.
    for (const Action& interrupt :
         {Action([&] { click(settings(), "取消测试"); }), Action([&] { settings().close(); })}) {
        startTest();
        interrupt();
        EXPECT_TRUE(waitUntil([&] { return !app.facts().summaryTestBusy; }));
        EXPECT_EQ(app->connectionTests.notice(), std::nullopt);
    }
    openSettings(SettingsPage::summary);
    startTest();
    runs.back().resolve(false);
    EXPECT_TRUE(shows(settings(), "连接测试失败"));
    EXPECT_TRUE(shows(settings(), "it fails"));

    // Held until the end of the test: while a transcription is marked as running, the button is
    // disabled and its tooltip says when testing is possible again.
    const auto transcribing = app->activity.hold(&ActivityFacts::transcriptionLocked);
    settle();
    EXPECT_FALSE(find(settings(), "测试连接").isEnabled());
    EXPECT_TRUE(find(settings(), "测试连接").toolTip().contains("，结束或取消后可测试"));
}

} // namespace
} // namespace orvane::test
