/*
 * Plays transcription on the device and the management of its models, through the main window and
 * the settings. One ToneModels stands behind all of it: the fixture routes the network to its
 * server and takes the speech catalogue from it before launch. Tests start installs through the
 * controller or the buttons, change the server's handler to make downloads stall, fail or succeed,
 * and read the outcome from the shown text and from the controller's state.
 */
#include "base/ScopeExit.h"
#include "core/live/SystemSpeechLocale.h"
#include "platform/files/Files.h"
#include "support/app/TestTranscription.h"
#include "support/local/ToneModels.h"
#include "support/platform/FailingDisk.h"
#include "support/ui/Driving.h"
#include "support/ui/SettingsTest.h"
#include "ui/kit/FileChooser.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>

#include <gmock/gmock.h>

namespace orvane::test {
namespace {

class SpeechJourney : public SettingsTest {
protected:
    // Set before launch(), which each test calls first, so the program starts with this route and
    // catalogue.
    SpeechJourney() {
        app.services.network = tones.server.route();
        app.services.speechCatalogue = tones.catalogueFile();
    }

    // Adds the recording under the title that expectTranscriptWith looks for. What follows the
    // command depends on the model: the English test needs no further click, while a model that is
    // not installed leaves a sheet open, from which the consent test goes on.
    void askToTranscribe(const LocalPostModel& model, const Sound& sound) {
        ProviderFields fields(ProviderPurpose::transcription);
        fields.localPost = model;
        configureTranscription(app, fields);
        app.addRecording("会议", sound);
        clickRow("会议");
        ASSERT_TRUE(waitUntil([&] { return app.facts().selectedAudioUsable; }));
        click(window(), "更多录音操作");
        choose("录后转写…");
    }

    // The list's search reads the stored transcript.
    void expectTranscriptWith(const std::string& words) {
        // The job is asked for first: before a run has started nothing is unfinished either, and
        // the wait would end too early.
        ASSERT_TRUE(waitUntil([&] { return app->transcription.job() && !app->transcription.unfinished(); }))
            << app->transcription.notice().value_or("");
        // A second recording without these words: with 会议 alone in the list, a search that
        // filtered nothing would pass as well.
        app.addRecording("其他");
        app->browser.setQuery(words);
        EXPECT_TRUE(waitUntil([&] { return rows() == std::vector<std::string>{"会议"}; }));
    }

    ToneModels tones;
};

TEST_F(SpeechJourney, EnglishIsTranscribedWithoutTheNetwork) {
    launch();
    askToTranscribe({"en_US", {}}, twoEnglishSentences());
    expectTranscriptWith("young man");
    EXPECT_EQ(tones.server.connectionCount(), 0);
}

// The offer goes away while the transcription runs, and the text then takes the place of the empty state: the focus
// stays in the recording's detail, on the control before the offer (the end of its header) while it runs and on the
// text once it is there, and never jumps to the search at the top.
TEST_F(SpeechJourney, StartedWithTheKeysTheFocusStaysBesideTheOffer) {
    launch();
    // Set up by hand rather than with askToTranscribe, which goes through the menu, while this
    // test has to start from the focused offer.
    ProviderFields fields(ProviderPurpose::transcription);
    fields.localPost = LocalPostModel{"en_US", {}};
    configureTranscription(app, fields);
    app.addRecording("会议", twoEnglishSentences());
    clickRow("会议");
    ASSERT_TRUE(waitUntil([&] { return app.facts().selectedAudioUsable; }));
    ASSERT_TRUE(tabTo("开始录后转写"));
    press("Space");
    const std::string header = "会议 · Agent 不可检索 · 检索已关闭";
    EXPECT_TRUE(focusComesTo(header));
    ASSERT_TRUE(waitUntil([&] { return app->transcription.job() && !app->transcription.unfinished(); }))
        << app->transcription.notice().value_or("");
    EXPECT_TRUE(shows(window(), "young man"));
    EXPECT_TRUE(focusComesTo("转写正文"));
}

TEST_F(SpeechJourney, AModelInstalledFromTheConsentServesThatRun) {
    launch();
    // The configured model, fast, is not installed. The test installs another one, offline, and
    // picks it for this run in the consent.
    askToTranscribe({"zh_CN", XASRModel::fast}, twoToneSentences());
    click(openSheet(), "管理本机模型…");
    EXPECT_TRUE(shows(window(), "0 / 5 已安装"));
    app->speech.xASR.install(XASRModel::offline);
    EXPECT_TRUE(shows(window(), "1 / 5 已安装"));
    screenshot(window(), "speech-sheet");
    click(window(), "完成");
    pick(window(), "本次模型", "R-IDI 离线版");
    click(window(), "开始转写");
    expectTranscriptWith("我们开始");
}

TEST_F(SpeechJourney, ModelsAndTheLanguagePackAreCancelledInstalledAndRemoved) {
    launch();
    openSettings(SettingsPage::models);
    XASRModelController& xASR = app->speech.xASR;
    // A server that stalls keeps the downloads unfinished, so there is something to cancel.
    tones.server.setHandler([](Peer& peer) { peer.stall(); });
    xASR.install(XASRModel::fast);
    xASR.install(XASRModel::balanced);
    click(settings(), "下载");
    EXPECT_TRUE(shows(settings(), "未提供该模型的校验值"));
    screenshot(settings(), "speech-installing");
    click(settings(), "取消安装：R-IDI 极速版");
    click(settings(), "取消下载");
    EXPECT_TRUE(shows(settings(), "下载已取消"));
    ASSERT_TRUE(waitUntil([&] { return !xASR.progress(XASRModel::fast); }));
    // A cancelled install leaves neither progress nor an error, unlike the failed one below.
    EXPECT_FALSE(xASR.error(XASRModel::fast));

    // The status is 200 but the body is not the model, so a successful reply alone must not count
    // as an install.
    tones.server.setHandler([](Peer& peer) { peer.respond(200, "short"); });
    xASR.install(XASRModel::fast);
    click(settings(), "下载");
    EXPECT_TRUE(shows(settings(), "模型下载或校验失败"));
    EXPECT_TRUE(shows(settings(), "语言模型下载失败"));

    // The same installs are started again after a cancellation and a failure, neither of which may
    // stand in the way of a new attempt.
    tones.server.setHandler([this](Peer& peer) { tones.serve(peer); });
    xASR.install(XASRModel::fast);
    click(settings(), "下载");
    EXPECT_TRUE(shows(settings(), "语言模型已安装"));
    EXPECT_FALSE(app.facts().systemSpeechAssetsMissing);
    // Each removal is confirmed in a sheet whose button is just 移除, so it is looked for in the
    // sheet and not in the settings behind it.
    for (const char* button : {"移除：R-IDI 极速版", "移除语言包"}) {
        click(settings(), button);
        click(openSheet(), "移除");
    }
    EXPECT_TRUE(shows(settings(), "0 / 5 已安装"));
    EXPECT_TRUE(shows(settings(), "语言模型未安装"));
}

// The chooser of a model's file opens on the folder that the last chooser showed, here one that has come to hold its
// listing, and so every lookup of a name in it not looked up before, as a network mount whose server is away does:
// it, and a name typed in it, leave the settings answering, and nothing is installed once the chooser is closed.
TEST_F(SpeechJourney, TheModelFileChooserLeavesTheSettingsAnsweringOnAFolderThatHoldsItsNames) {
    launch();
    const TemporaryFolder place;
    const FailingDisk disk{place / "remote"};
    const auto held = disk.mount() / "models";
    makeFolders(held);
    // The only file in the folder, so a row count of 1 below shows that the listing has come.
    replaceFile(held / "earlier.tar.bz2", "BZh");
    openSettings(SettingsPage::models);
    const auto openChooser = [&] {
        click(settings(), "从文件安装：R-IDI 极速版");
        // The QPointer turns null when the chooser is destroyed, which is how the test sees that
        // it has closed.
        return QPointer(&dynamic_cast<FileChooser&>(openSheet()));
    };
    const auto typeName = [&](FileChooser& chooser, const Path& path) {
        auto& name = *chooser.findChild<QLineEdit*>("fileNameEdit");
        // typeText is given no widget, so the field needs the focus first; clearing it keeps an
        // earlier name out of the path.
        name.setFocus();
        name.clear();
        typeText(UiText(path.native()));
        press("Return");
    };
    // This first chooser only makes the folder the last one shown. It has to list it before the
    // listings are held, or it would hang on them itself.
    auto chooser = openChooser();
    typeName(*chooser, held);
    const auto& rows = *find<QAbstractItemView>(*chooser, "文件").model();
    ASSERT_TRUE(waitUntil([&] { return chooser->folder() == held && rows.rowCount() == 1; }));
    press("Escape");
    ASSERT_TRUE(waitUntil([&] { return !chooser; }));

    disk.holdListingsOf(held);
    // Also lets the listings go when an assertion leaves the test early. It is declared after the
    // disk and so runs before the disk is destroyed; on the normal path it follows the call
    // further down and is the second one.
    const ScopeExit letGo([&] { disk.letListingsGo(); });
    chooser = openChooser();
    ASSERT_TRUE(waitUntil([&] { return disk.holdsListing(); }));
    EXPECT_EQ(chooser->folder(), held);
    typeName(*chooser, held / "sherpa.tar.bz2");
    // The lookup of the typed name is still under way, and Escape must close the chooser without
    // waiting for it: the listings are let go only afterwards.
    EXPECT_TRUE(chooser->isLooking());
    press("Escape");
    EXPECT_TRUE(waitUntil([&] { return !chooser; }));
    disk.letListingsGo();
    EXPECT_FALSE(app->speech.xASR.progress(XASRModel::fast));
}

TEST_F(SpeechJourney, TheModelPickerOffersWhatIsInstalledAndTheChoiceEvenWhenItIsNot) {
    launch();
    app->speech.xASR.install(XASRModel::fast);
    app->speech.xASR.install(XASRModel::offline);
    ASSERT_TRUE(waitUntil([&] { return app->speech.installed().size() == 2; }));
    // Each option as shown, in parentheses when it cannot be picked.
    const auto options = [&] {
        // Lets the page take in the latest state before the picker is read. The result pairs the
        // options with the current text, as a current choice may be one that cannot be picked.
        settle();
        const auto& picker = find<QComboBox>(settings(), "默认模型");
        std::vector<std::string> shown;
        for (int index = 0; index < picker.count(); ++index) {
            const auto text = picker.itemText(index).toStdString();
            const bool enabled = picker.model()->index(index, 0).flags().testFlag(Qt::ItemIsEnabled);
            shown.push_back(enabled ? text : "(" + text + ")");
        }
        return std::pair{shown, picker.currentText().toStdString()};
    };
    const std::string system(systemRecognizerName);

    openSettings(SettingsPage::realtime);
    EXPECT_EQ(options().first, (std::vector<std::string>{system, "R-IDI 极速版"})) << "only those that stream";
    EXPECT_TRUE(hides(settings(), "所选模型未安装"));

    ProviderFields fields(ProviderPurpose::transcription);
    fields.localPost = LocalPostModel{std::string(SystemSpeechLocale::fallback), std::nullopt};
    configureTranscription(app, fields);
    openSettings(SettingsPage::transcription);
    EXPECT_EQ(options().first, (std::vector<std::string>{system, "R-IDI 极速版", "R-IDI 离线版"}));

    // Balanced was never installed: it still appears, between fast and offline, in parentheses
    // because it is disabled, and it stays the current choice.
    fields.localPost->model = XASRModel::balanced;
    configureTranscription(app, fields);
    // Opened again after each change of the configuration, so that the page shows the new choice.
    openSettings(SettingsPage::transcription);
    const auto [shown, current] = options();
    EXPECT_EQ(shown, (std::vector<std::string>{system, "R-IDI 极速版", "(R-IDI 均衡版)", "R-IDI 离线版"}));
    EXPECT_EQ(current, "R-IDI 均衡版");
    EXPECT_TRUE(shows(settings(), "所选模型未安装"));
    screenshot(settings(), "speech-choice-missing");
}

TEST_F(SpeechJourney, TheChosenModelCannotBeRemoved) {
    launch();
    app->speech.xASR.install(XASRModel::fast);
    ASSERT_TRUE(waitUntil([&] { return !app->speech.installed().empty(); }));
    openSettings(SettingsPage::realtime);
    pick(settings(), "默认模型", "R-IDI 极速版");
    screenshot(settings(), "speech-choice");
    // Checked before saving: a choice made in the open settings already counts as use of the
    // model.
    EXPECT_EQ(app->speech.xASRUsage(XASRModel::fast), "设置中已选");
    saveSettings();
    // The saved choice reaches the facts with a delay, so it is waited for before canManage is
    // asked.
    EXPECT_TRUE(waitUntil([&] { return app.facts().liveModelInstalled; }));
    EXPECT_FALSE(app->speech.xASR.canManage(XASRModel::fast, true));
}

} // namespace
} // namespace orvane::test
