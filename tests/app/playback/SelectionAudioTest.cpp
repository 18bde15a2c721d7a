/*
 * Follows a selection in the library list to the audio that it loads for the player and the
 * waveform. The tests change the selection or the state around it, wait until neither load runs,
 * and compare what arrived with what the notice says.
 */
#include "local/library/LocalLibrary.h"
#include "support/app/TestApp.h"

namespace orvane {
namespace {

using namespace test;

struct SelectionAudioTest : testing::Test {
    bool loading() const { return audio.audioLoading() || audio.waveformLoading(); }

    void select(Uuid id) {
        app->browser.select(id);
        ASSERT_TRUE(waitUntil([&] { return !loading(); }));
    }

    TestApp app;
    SelectionAudio& audio = app->selectionAudio;
    const Uuid longer = app.addRecording("longer", tone(440, 3));
    const Uuid shorter = app.addRecording("shorter", tone(440, 0.5));
};

TEST_F(SelectionAudioTest, OnlyTheLatestSelectionReachesThePlayerAndTheWaveform) {
    app->browser.select(longer);
    // One turn gives the first selection the chance to begin loading, so that the second has
    // something to overtake.
    app.run(yieldTurn());
    select(shorter);
    EXPECT_EQ(app->playback.snapshot().recordingID, shorter);
    // Half a second at 48,000 frames a second; the longer recording would give 144,000.
    EXPECT_EQ(audio.waveform().value().frameCount, 24000);
    EXPECT_EQ(audio.waveformProgress(), std::nullopt);
    EXPECT_EQ(app->notice.text(), std::nullopt);

    app->browser.select(std::nullopt);
    EXPECT_FALSE(app->playback.available() || audio.waveform());
}

TEST_F(SelectionAudioTest, AudioThatHasGoneIsReportedUntilTheListKnows) {
    // The list still describes the recording as it was read, so the load is tried and fails. After
    // the refresh below, selecting it starts no load.
    remove(app->session.library()->audioURL(shorter));
    select(shorter);
    EXPECT_EQ(app->notice.text(), "音频缺失、已变更或无法读取，文件未修改");
    EXPECT_FALSE(app->playback.available());

    select(longer);
    app.run(app->browser.refresh());
    app->browser.select(shorter);
    EXPECT_FALSE(loading());
}

TEST_F(SelectionAudioTest, NothingLoadsDuringACaptureOrInRecentlyDeleted) {
    {
        // Held until the end of the block, so the selection falls within the capture.
        const auto recording = app->activity.hold(&ActivityFacts::captureBusy);
        app->browser.select(shorter);
        EXPECT_FALSE(loading());
    }
    app->session.library()->softDelete(longer);
    app->browser.setShowDeleted(true);
    // The list selects the deleted recording by itself when it switches over.
    ASSERT_TRUE(waitUntil([&] { return app->browser.selectedID() == longer; }));
    EXPECT_FALSE(loading());
    EXPECT_EQ(app->notice.text(), std::nullopt);
}

} // namespace
} // namespace orvane
