/*
 * Drives a PlaybackController with real audio and, where something must be heard, a private sound
 * server. A test selects a recording, presses the controls and waits until the executor has no
 * jobs left before it compares the snapshot, the error message and the sound that arrived. `shown`
 * refers to the player's own snapshot, so it follows the changes without being fetched again.
 */
#include "app/playback/PlaybackController.h"

#include "app/MainExecutor.h"
#include "support/base/Testing.h"
#include "support/local/PlaybackFolders.h"
#include "support/local/TestLibrary.h"
#include "support/platform/PrivateSoundServer.h"

namespace orvane::test {
namespace {

using enum PlaybackStatus;

class Playback : public testing::Test {
protected:
    LocalRecording add(const Sound& sound) { return library.add("会议", sound); }

    // The body runs before the members are destroyed, so remaining jobs still find the player and
    // the library.
    ~Playback() override { executor->drain(); }

    void select(const LocalRecording& item) {
        // clear() ends the previous selection and gives the token that this load must still match
        // when it finishes.
        const auto token = player.clear();
        await(player.load(library->playbackAudio(item.id), item, token), executor);
    }

    // Nothing runs for a player that is not playing, not even the polling.
    void settle() {
        ASSERT_TRUE(waitUntil([&] { return !executor->hasJobs(); }));
    }

    TestLibrary library;
    const ExecutorPtr executor = makeMainExecutor();
    // Built from the executor, and read by `shown`, so it has to stay between the two: members are
    // initialised in the order of their declaration.
    PlaybackController player{executor};
    const PlaybackSnapshot& shown = player.snapshot();
};

TEST_F(Playback, WithoutASoundServerARecordingLoadsAndOnlyPlayingFails) {
    select(add(tone(500, 20)));
    player.seek(3);
    player.toggle();
    settle();
    // A server that cannot be reached leaves the recording available, and the same toggle works
    // once there is one. Losing the server during playback, further down, makes it unavailable.
    EXPECT_TRUE(player.available());
    EXPECT_EQ(player.errorMessage(), "声音服务不可用，播放失败，音频文件未修改");

    PrivateSoundServer pulse;
    player.toggle();
    // Passing 3.1 shows that playing went on from the 3 seconds sought while there was no server.
    ASSERT_TRUE(waitUntil([&] { return shown.position > 3.1; }));
    EXPECT_EQ(player.errorMessage(), std::nullopt);

    pulse.stop();
    settle();
    EXPECT_FALSE(player.available());
    EXPECT_EQ(player.errorMessage(), "播放失败，音频文件未修改");
    // Only the next selection ends a failure.
    player.stopPreview();
    settle();
    EXPECT_EQ(shown.status, failed);
    EXPECT_FALSE(player.available());
}

TEST_F(Playback, AnOlderSelectionShowsNothingAndAMismatchedOneAnError) {
    const auto first = add(tone(500, 1));
    auto second = add(tone(600, 2));
    // The first token is taken here, and select() clears again, so it is out of date by the time
    // this load is awaited.
    const auto stale = spawn(executor, player.load(library->playbackAudio(first.id), first, player.clear()));
    select(second);
    await(stale);
    // The 2 is the length of the second tone; the first lasts 1 second and must leave no trace.
    EXPECT_EQ(shown, (PlaybackSnapshot{second.id, player.generation(), 2, 0, ready}));
    EXPECT_EQ(player.errorMessage(), std::nullopt);

    await(player.seekTrusted({Uuid::random(), second.id, "another file", 0, 1}, player.generation(), true), executor);
    EXPECT_EQ(player.errorMessage(), "音频已变更或定位依据已失效");

    // The 2-second file now carries the metadata of the 1-second one, so the load meets audio that
    // does not match.
    second.metadata = first.metadata;
    select(second);
    EXPECT_FALSE(player.available());
    EXPECT_EQ(player.errorMessage(), "音频无法播放");
}

TEST_F(Playback, IgnoresWhatIsOutOfRange) {
    select(add(tone(500, 2)));
    // A copy, because `shown` itself would change along with the player.
    const auto before = shown;
    player.setRate(1.5);
    player.setRate(3);
    // With `true`, a seek to the very end of the 2-second tone is ignored; the plain one below
    // reaches the end. The previews after it are an empty range, one that starts before 0 and one
    // that ends past 2 seconds.
    player.seek(2, true);
    player.preview(1, 1);
    player.preview(-1, 1);
    player.preview(1, 2.5);
    settle();
    EXPECT_EQ(shown, before);
    EXPECT_EQ(player.rate(), 1.5);
    EXPECT_EQ(player.errorMessage(), std::nullopt);

    player.seek(2);
    settle();
    EXPECT_EQ(shown.status, ended);
}

TEST_F(Playback, APreviewPlaysItsRangeAndRestsAtItsEnd) {
    PrivateSoundServer pulse;
    pulse.listen();
    // 500 Hz lasts until 1 s, 1500 Hz until 1.5 s, silence until 11.5 s, then 3000 Hz. The preview
    // from 1 to 1.6 should sound 1500 Hz for half a second; either other tone would mean a wrong
    // start or an overrun.
    select(add(tone(500, 1) + tone(1500, 0.5) + silence(10) + tone(3000, 1)));
    // Stopped at once, so none of its 500 Hz may be heard.
    player.preview(0, 1);
    player.stopPreview();
    settle();
    player.preview(1, 1.6);
    settle();
    EXPECT_EQ(std::pair(shown.position, shown.status), std::pair(1.6, paused));

    const auto heard = pulse.heard();
    EXPECT_EQ(heard.secondsOf(500) + heard.secondsOf(3000), 0);
    EXPECT_NEAR(heard.secondsOf(1500), 0.5, 0.04);
}

TEST_F(Playback, EnhancementSwitchesOnAndOffAndCanBeCancelled) {
    select(add(tone(500, 2)));
    player.seek(1.25);
    // Two presses before any work has run cancel each other out; each later round presses once
    // from the state that the round before left.
    for (const auto& [presses, enhanced] : {std::pair{2, false}, {1, true}, {1, false}, {1, true}}) {
        for (int press = 0; press < presses; ++press)
            player.toggleEnhancement();
        EXPECT_EQ(player.enhancementProgress(), 0);
        settle();
        EXPECT_EQ(player.enhanced(), enhanced);
        // The flag counts as 0 or 1: one folder exists while the voice is enhanced, and none
        // otherwise.
        EXPECT_EQ(playbackFolderCount(), enhanced);
        EXPECT_EQ(player.enhancementProgress(), std::nullopt);
        EXPECT_EQ(player.errorMessage(), std::nullopt);
        EXPECT_EQ(shown.position, 1.25);
    }

    // A 5.1 film's sound: the player says why before any work, as the editor does.
    select(add(tone(500, 0.1, {48000, 6})));
    player.toggleEnhancement();
    EXPECT_EQ(player.enhancementProgress(), std::nullopt);
    settle();
    EXPECT_FALSE(player.enhanced());
    EXPECT_EQ(player.errorMessage(), "这条录音有 6 个声道，只能为单声道或立体声的录音开启人声增强");
    EXPECT_EQ(playbackFolderCount(), 0);
}

} // namespace
} // namespace orvane::test
