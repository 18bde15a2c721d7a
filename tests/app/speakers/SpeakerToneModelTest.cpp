/*
 * Runs the application with the real speaker toolkit on tiny models that hear tones as voices,
 * from a saved capture to named speakers. The suite builds the models once, and each fixture hands
 * their manifest and folder to a fresh application before it opens. A test adds a recording, saves
 * it through the capture's signal and reads the snapshot or the notice.
 */
#include "app/speakers/SpeakerRequests.h"
#include "local/library/LocalLibrary.h"
#include "support/app/TestApp.h"
#include "support/local/PitchSpeakerBackend.h"
#include "support/local/ToneSpeakerModels.h"

namespace orvane::test {
namespace {

using testing::SizeIs;

// The application with the real toolkit, on tiny models that hear tones as voices.
struct SpeakerToneModelTest : testing::Test {
    // Must run before a fixture is made, since the bundle lambda captures nothing and reads this
    // static pointer.
    static void SetUpTestSuite() { models = std::make_unique<ToneSpeakerModels>(); }
    static void TearDownTestSuite() { models.reset(); }

    SpeakerToneModelTest() {
        app.construct();
        app->speakerRequests.setBundle(
            [] { return SpeakerBundle{.manifest = models->manifest(), .files = models->bundle(), .threshold = 0.5F}; });
        app.waitForOpening();
    }

    // Saves it as a finished capture does, and waits for the analysis that follows unasked.
    void save(const Uuid& id) {
        app->browser.select(id);
        ASSERT_TRUE(waitUntil([&] { return app->speaker.selectedID() == id && !app.facts().speakerLocked; }));
        const auto items = app->session.library()->items();
        Q_EMIT app->capture.saved(*std::ranges::find(items, id, &LocalRecording::id));
        // Waits first for the analysis to begin. Both flags may still be down right after the
        // signal, so waiting for them to clear at once could pass before it started.
        ASSERT_TRUE(waitUntil([&] { return app.facts().speakerAskPending || app.facts().speakerLocked; }));
        ASSERT_TRUE(waitUntil([&] { return !app.facts().speakerAskPending && !app.facts().speakerLocked; }));
    }

    static inline std::unique_ptr<ToneSpeakerModels> models;
    TestApp app{TestApp::Launch::later};
};

TEST_F(SpeakerToneModelTest, ASavedCaptureOfTwoVoicesBecomesTwoSpeakersAndSilenceSaysSo) {
    EXPECT_TRUE(app.facts().standardSpeakerModel.ready);
    // Half a second of silence puts the first voice at 0.5 to 12.5 seconds; one more second of
    // silence puts the second at 13.5 to 35.5. The spans asked for below, 2 to 10 and 15 to 30,
    // lie well inside them.
    const auto id = app.addRecording("两人", conversation({{0, 0.5}, {300, 12}, {0, 1}, {1200, 22}, {0, 0.5}}));
    save(id);
    ASSERT_TRUE(app->speaker.snapshot());
    const auto speakers = MeetingSpeakers::of(*app->speaker.snapshot(), id);
    ASSERT_TRUE(speakers);
    ASSERT_THAT(speakers->orderedIDs(), SizeIs(2));
    EXPECT_THAT(app->speaker.snapshot()->turns, SizeIs(2));
    const auto fingerprint = app->speaker.snapshot()->token.source.fingerprint;
    EXPECT_EQ(speakers->speaker(2, 10, fingerprint)->name, "说话人 1");
    EXPECT_EQ(speakers->speaker(15, 30, fingerprint)->name, "说话人 2");

    // A frequency of 0 stands for silence. Such a recording ends with a notice and no snapshot,
    // not with an empty analysis.
    const auto quiet = app.addRecording("安静", conversation({{0, 8}}));
    save(quiet);
    EXPECT_EQ(app->speaker.snapshot(), std::nullopt);
    EXPECT_EQ(app->speaker.notice(), "没有检测到说话声，未区分说话人");
}

} // namespace
} // namespace orvane::test
