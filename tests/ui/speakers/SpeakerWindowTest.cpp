/*
 * Runs the main window over recordings made of tones and follows a speaker analysis from the
 * toolbar to the speaker window, the people library and a turn's preview. The fixture gives the
 * requests a model bundle written on demand and a pitch-based backend, so the analysis needs no
 * real weights. Tests that call launch() directly go without that bundle and backend. Analysis and
 * playback finish in their own time, so the steps that depend on them wait for a state first.
 */
#include "app/speakers/SpeakerRequests.h"
#include "base/Sha256.h"
#include "platform/files/Files.h"
#include "support/local/PitchSpeakerBackend.h"
#include "support/platform/PrivateSoundServer.h"
#include "support/ui/WindowTest.h"
#include "ui/speakers/SpeakerTimelineView.h"
#include "ui/speakers/SpeakerTurnList.h"

namespace orvane::test {
namespace {

// The window over a library whose standard model is a stand-in that the pitch model plays.
class SpeakerWindowTest : public WindowTest {
protected:
    void launchWithPitchModel() {
        // Stored before launch(), so the bundle and the backend can be in place by the time the
        // window opens.
        beforeOpening = [this] { preparePitchModel(); };
        launch();
        settle();
    }

    void preparePitchModel() {
        // The files are written when the bundle is asked for, not here. Each path gets its own
        // content, and size and digest come from the same bytes, so the manifest agrees with the
        // folder.
        app->speakerRequests.setBundle([this] {
            std::vector<SpeakerModelFile> files;
            for (const auto& path : SpeakerModelManifest::paths()) {
                const std::string bytes = "weights of " + path;
                replaceFile(bundle.path() / path, bytes);
                files.emplace_back(path, std::ssize(bytes), sha256Hex(bytes));
            }
            return SpeakerBundle{.manifest = {std::string(SpeakerModelManifest::revision),
                                              std::string(SpeakerModelManifest::sdkVersion), std::move(files)},
                                 .files = bundle.path()};
        });
        // The factory ignores its arguments, so each request gets the pitch backend whatever the
        // bundle holds.
        app->speakerRequests.setBackendFactory(
            [](const auto&, const auto&, bool) { return std::make_unique<PitchSpeakerBackend>(); });
    }

    const TemporaryFolder bundle;
};

TEST_F(SpeakerWindowTest, ARecordingsSpeakersAreFoundAndReviewedFromItsToolbar) {
    launchWithPitchModel();
    // Three turns at two pitches: the first and the last share 300, so two people are expected
    // below, not three.
    app.addRecording("周会", conversation({{300, 7}, {900, 7}, {300, 2}}));
    clickRow("周会");
    ASSERT_TRUE(waitUntil([&] { return app->speakerRequests.canAnalyze(); }));
    // The reference is kept through the analysis, and the later tooltip is read from this same
    // widget.
    QWidget& action = find(window(), "识别说话人");
    EXPECT_EQ(action.toolTip().toStdString(), "在本机识别说话人");
    click(window(), "识别说话人");
    // A snapshot alone is not enough; the recording must also be unlocked before the test goes on
    // to the results.
    ASSERT_TRUE(waitUntil([&] { return app->speaker.snapshot() && !app.facts().speakerLocked; }));
    EXPECT_TRUE(waitUntil([&] { return action.toolTip() == "本场说话人、声纹登记与发言时间线"; }));

    click(window(), "本场说话人…");
    EXPECT_TRUE(shows(window(), "2 人"));
    EXPECT_TRUE(shows(window(), "发言时间线"));
    screenshot(window(), "speaker-window");
    click(window(), "完成");
    EXPECT_TRUE(hides(window(), "发言时间线"));
}

TEST_F(SpeakerWindowTest, WithoutAReadyModelTheSpeakerActionLeadsToTheModels) {
    launch();
    app.addRecording("周会", conversation({{300, 7}, {900, 7}}));
    clickRow("周会");
    QWidget& action = find(window(), "识别说话人");
    // With no model prepared the action stays enabled but changes its purpose, and both the
    // tooltip and the menu entry lead to the models.
    EXPECT_EQ(action.toolTip().toStdString(), "管理说话人模型");
    EXPECT_TRUE(action.isEnabled());
    click(window(), "更多录音操作");
    screenshot(window(), "speaker-more-menu");
    const auto entries = menuEntries();
    EXPECT_NE(std::ranges::find(entries, "识别说话人"), entries.end());
    EXPECT_NE(std::ranges::find(entries, "说话人设置…"), entries.end());
    choose("识别说话人");
    EXPECT_TRUE(waitUntil([&] { return app->settings.modelLibrarySpeakers(); }));
    // Choosing the entry must not have started an analysis on the way.
    EXPECT_FALSE(app->speaker.snapshot());
}

TEST_F(SpeakerWindowTest, ClosingThePeopleLibraryReloadsTheListOnce) {
    launchWithPitchModel();
    app.addRecording("周会");
    int reloads = 0;
    // Connected after the recording is added, so the count starts with the visit to the library.
    QObject::connect(&app->browser, &LibraryBrowser::refreshed, [&] { ++reloads; });
    click(window(), "筛选、排序与说话人库");
    choose("说话人库…");
    EXPECT_TRUE(shows(window(), "说话人库"));
    EXPECT_EQ(reloads, 0);
    click(window(), "完成");
    EXPECT_TRUE(waitUntil([&] { return reloads == 1 && !app->peopleRefresh.owed(); }));
    // The wait above ends at the first reload; settling and checking again would catch a second
    // one that came late.
    settle();
    EXPECT_EQ(reloads, 1);

    chooseCommand(window(), "说话人库…");
    click(window(), "完成");
    EXPECT_TRUE(waitUntil([&] { return reloads == 2 && !app->peopleRefresh.owed(); }));
}

TEST_F(SpeakerWindowTest, ThePeopleLibraryIsOfferedOnlyWhileTheSpeakerServicesAreReady) {
    launch();
    app.addRecording("周会");
    clickRow("周会");
    click(window(), "更多录音操作");
    EXPECT_THAT(menuEntries().front(),
                testing::MatchesRegex("\\([0-9]+年[0-9]+月[0-9]+日 (上午|下午)[0-9]+:[0-9]{2}\\)"));
    // Closes the first menu so that the next click reaches the window.
    press("Escape");

    ASSERT_TRUE(waitUntil([&] { return app->speaker.ready(); }));
    // Detached only after ready() was seen, so this undoes a finished start instead of competing
    // with one. The entry is then still listed, but in parentheses.
    app->speaker.detach();
    click(window(), "筛选、排序与说话人库");
    const auto entries = menuEntries();
    EXPECT_NE(std::ranges::find(entries, "(说话人库…)"), entries.end());
}

TEST_F(SpeakerWindowTest, APreviewPlaysOnlyItsTurnAndThenShowsThatNothingPlays) {
    // Created before the launch, so the window starts with the private server already there.
    PrivateSoundServer server;
    launchWithPitchModel();
    app.addRecording("周会", conversation({{300, 7}, {900, 7}, {300, 2}}));
    clickRow("周会");
    ASSERT_TRUE(waitUntil([&] { return app->speakerRequests.canAnalyze(); }));
    app->speakerRequests.analyzeSelected();
    ASSERT_TRUE(waitUntil([&] { return app->speaker.snapshot() && !app.facts().speakerLocked; }));
    ASSERT_TRUE(waitUntil([&] { return app->playback.available(); }));

    click(window(), "本场说话人…");
    auto* view = window().window()->findChild<SpeakerTimelineView*>();
    ASSERT_TRUE(view);
    SpeakerTurnList& turns = view->turnList();
    ASSERT_EQ(turns.rowCount(), 2);
    // Listening starts just before the click, so what is measured belongs to the preview.
    server.listen();
    // The preview part is found by its rectangle in the viewport. Row 1 is the closing turn of two
    // seconds.
    clickAt(*turns.list()->viewport(), turns.partRect(1, SpeakerTurnList::Part::preview).center());
    ASSERT_TRUE(waitUntil([&] { return view->preview().playing(turns.turnAt(1).id); }));
    ASSERT_TRUE(waitUntil([&] { return app->playback.snapshot().status != PlaybackStatus::playing; }));
    EXPECT_TRUE(waitUntil([&] { return !view->preview().active(); }));
    const Sound heard = server.heard();
    // The opening turn has the same pitch but lasts 7 seconds, so a length near 2 shows that the
    // right turn was played. Nearly no 900 shows that its neighbour stayed out.
    EXPECT_NEAR(heard.secondsOf(300), 2, 0.3);
    EXPECT_LT(heard.secondsOf(900), 0.1);
}

} // namespace
} // namespace orvane::test
