/*
 * Drives local speaker analysis through the window, from the menu command to the named speakers
 * and the exported file. The fixture swaps in its own model bundle and backend through the
 * beforeOpening hook, so both tests run the same path without real weights. Each test selects a
 * recording, waits until the speaker state has turned to it, analyses it, and only then publishes
 * a transcript, whose lines must take their speakers from the analysis already there.
 */
#include "base/Json.h"
#include "base/Sha256.h"
#include "platform/files/Files.h"
#include "support/local/PitchSpeakerBackend.h"
#include "support/local/TestTranscripts.h"
#include "support/ui/WindowTest.h"
#include "ui/kit/FileChooser.h"

#include <QLineEdit>

namespace orvane::test {
namespace {

// The window over a library whose standard speaker model is played by the pitch model.
class SpeakerJourney : public WindowTest {
protected:
    SpeakerJourney() {
        beforeOpening = [this] {
            app->speakerRequests.setBundle([this] {
                std::vector<SpeakerModelFile> files;
                for (const auto& path : SpeakerModelManifest::paths()) {
                    // Size and digest are taken from the very bytes that are written, so the
                    // manifest agrees with the files on disk. The path is part of the content,
                    // which gives each file its own digest.
                    const std::string bytes = "weights of " + path;
                    replaceFile(folder / path, bytes);
                    files.emplace_back(path, std::ssize(bytes), sha256Hex(bytes));
                }
                return SpeakerBundle{.manifest = {std::string(SpeakerModelManifest::revision),
                                                  std::string(SpeakerModelManifest::sdkVersion), std::move(files)},
                                     .files = folder.path()};
            });
            app->speakerRequests.setBackendFactory(
                [](const auto&, const auto&, bool) { return std::make_unique<PitchSpeakerBackend>(); });
        };
    }

    // The menu command is waited for because it is not enabled at once after a selection or an
    // earlier analysis. A failed assertion returns from this helper only, and the test then goes
    // on to its own wait.
    void analyseFromTheMenu() {
        ASSERT_TRUE(waitUntil([&] { return menuCommand(window(), "本地分析说话人").isEnabled(); }));
        chooseCommand(window(), "本地分析说话人");
    }

    // Paired with a check of the snapshot in the waits below, so that a test goes on only when the
    // result is there and no request or lock is left over.
    bool atRest() { return !app.facts().speakerAskPending && !app.facts().speakerLocked; }

    // Holds the model files and, in the first test, the exported annotations.
    TemporaryFolder folder;
};

TEST_F(SpeakerJourney, AnalyseAskBeforeReplacingAndExportTheNamedSpeakers) {
    launch();
    const Uuid id = app.addRecording("周会", conversation({{300, 7}, {900, 7}, {300, 3}}));
    clickRow("周会");
    ASSERT_TRUE(waitUntil([&] { return app->speaker.selectedID() == id; }));

    analyseFromTheMenu();
    ASSERT_TRUE(waitUntil([&] { return app->speaker.snapshot().has_value() && atRest(); }));
    // Kept so that the second analysis can be told from the first by its token's id; a snapshot is
    // there in both cases.
    const auto first = app->speaker.snapshot()->token;
    EXPECT_TRUE(shows(window(), "说话人 1"));

    // A second analysis is asked about first.
    analyseFromTheMenu();
    EXPECT_TRUE(shows(openSheet(), "重新分析说话人？"));
    screenshot(window(), "speakers-replace");
    click(window(), "重新分析");
    ASSERT_TRUE(waitUntil([&] { return app->speaker.snapshot()->token.id != first.id && atRest(); }));
    EXPECT_EQ(app->speakerRequests.replacement(), std::nullopt);

    // A transcript without the provider's speakers takes the analysis's, where its times are on the same audio.
    publishTranscript(*app->session.library(), id, {{"大家好，我先说。", 1, 5}, {"好的，我接着讲。", 8, 12}});
    // The transcript was published to the library directly, so the browser has to be asked to read
    // it again.
    app->browser.requestRefresh();
    ASSERT_TRUE(waitUntil([&] { return app->browser.selectedItem()->hasTranscript(); }));
    EXPECT_TRUE(shows(window(), "好的，我接着讲。"));

    // A copy, so that the speaker and the token passed to nameSlot come from one and the same
    // snapshot.
    const auto shown = *app->speaker.snapshot();
    ASSERT_EQ(app.run(app->speaker.nameSlot(shown.turns[0].speakerID, shown.token, {}, "小林",
                                            app->speaker.catalog()->revision, true)),
              SpeakerEditResult::done);
    EXPECT_TRUE(shows(window(), "小林"));
    screenshot(window(), "speakers-transcript");

    click(window(), "分享与导出");
    const auto entries = menuEntries();
    EXPECT_NE(std::ranges::find(entries, "导出确认的说话人标注…"), entries.end());
    screenshot(window(), "speakers-export-menu");
    choose("导出确认的说话人标注…");
    auto& dialog = dynamic_cast<FileChooser&>(openSheet());
    auto& name = *dialog.findChild<QLineEdit*>("fileNameEdit");
    EXPECT_EQ(name.text().toStdString(), "说话人标注.json");
    const auto file = folder / "标注.json";
    // The full path goes into the name field, so the file lands in the test's folder whichever
    // folder the chooser shows.
    name.setText(UiText(file.string()));
    click(dialog, "导出");
    EXPECT_TRUE(shows(window(), "已导出确认的说话人标注"));
    const auto document = parseJson(readFile(file));
    ASSERT_EQ(document.at("annotations").size(), 2);
    EXPECT_EQ(document.at("annotations")[0].at("name"), "小林");
}

TEST_F(SpeakerJourney, ASpeakerOfTheAnalysisIsNamedFromTheTranscript) {
    launch();
    const Uuid id = app.addRecording("周会", conversation({{300, 7}, {900, 7}, {300, 3}}));
    clickRow("周会");
    ASSERT_TRUE(waitUntil([&] { return app->speaker.selectedID() == id; }));
    analyseFromTheMenu();
    ASSERT_TRUE(waitUntil([&] { return app->speaker.snapshot().has_value() && atRest(); }));
    publishTranscript(*app->session.library(), id, {{"大家好，我先说。", 1, 5}, {"好的，我接着讲。", 8, 12}});
    app->browser.requestRefresh();
    EXPECT_TRUE(shows(window(), "好的，我接着讲。"));

    // The label belongs to the line from 8 to 12, which lies in the second part of the
    // conversation (7 to 14), hence turns[1] below.
    click(window(), "说话人 2");
    QWidget& sheet = openSheet();
    EXPECT_TRUE(shows(sheet, "确认说话人"));
    fill(sheet, "本场姓名", "老王");
    click(sheet, "保存");
    EXPECT_TRUE(hides(window(), "确认说话人"));
    // The snapshot is fetched anew at each poll, since saving the name may replace it.
    EXPECT_TRUE(waitUntil([&] {
        const auto& shown = *app->speaker.snapshot();
        return shown.slot(shown.turns[1].speakerID)->name == "老王";
    }));
    EXPECT_TRUE(shows(window(), "老王"));
}

} // namespace
} // namespace orvane::test
