/*
 * Checks the playback engine through its snapshots and, where sound matters, through what a
 * private sound server records. Test recordings are built from tones of different pitch, so the
 * seconds heard of each pitch tell which parts were played, for how long and at what speed.
 * Requests carry a token, and a clear decides which token is current; requests under an outdated
 * one are abandoned. The tests that need no sound cover this order of requests, the trust in a
 * source and the checks on enhanced audio.
 */
#include "local/playback/PlaybackEngine.h"

#include "local/library/LocalLibraryError.h"
#include "platform/sound/SoundServer.h"
#include "support/base/Testing.h"
#include "support/local/PlaybackFolders.h"
#include "support/local/TestLibrary.h"
#include "support/platform/PrivateSoundServer.h"

namespace orvane::test {
namespace {

using enum LocalLibraryError;
using enum PlaybackStatus;

class Engine : public testing::Test {
protected:
    LocalRecording add(const Sound& sound) { return library.add("会议", sound); }

    // The clear comes first because it makes the token current; a load under any other token is
    // cancelled. Returns the audio so that a test can load it again or compare its source.
    VerifiedPlaybackAudio load(const LocalRecording& item) {
        const auto audio = library->playbackAudio(item.id);
        await(engine.clear(token));
        EXPECT_EQ(await(engine.load(audio, token)),
                  (PlaybackSnapshot{item.id, token, item.metadata->duration(), 0, ready}));
        return audio;
    }

    PlaybackSnapshot now() { return await(engine.snapshot()); }
    bool reaches(double position) {
        return waitUntil([&] { return now().position >= position; });
    }
    // Polls until the status is reached, as playback runs on by itself between two snapshots.
    bool becomes(PlaybackStatus status) {
        return waitUntil([&] { return now().status == status; });
    }

    TestLibrary library;
    PlaybackEngine engine;
    const Uuid token = Uuid::random();
};

class EngineHeard : public Engine {
protected:
    void SetUp() override { pulse.listen(); }

    // The base class builds its engine before this server exists and destroys it after the server
    // is gone, so the engine cannot rely on finding it at construction.
    PrivateSoundServer pulse;
};

TEST_F(EngineHeard, AToneAtTwiceTheSpeedLastsHalfAsLongAtTheSamePitch) {
    await(engine.setRate(2));
    // This rate is not taken and 2 stays in force: at 1.3 the 10 s would last about 7.7 s instead
    // of the 5 s expected below.
    await(engine.setRate(1.3f));
    load(add(tone(500, 10, {44100, 2})));
    await(engine.play(token));
    ASSERT_TRUE(becomes(ended));
    // Positions count seconds of the recording, not of listening time.
    EXPECT_EQ(now().position, 10);

    const auto heard = pulse.heard();
    EXPECT_NEAR(heard.secondsOf(500), 5, 0.1);
    EXPECT_NEAR(heard.pitch(), 500, 2);
}

TEST_F(EngineHeard, SeekingIsHeardAndAnEndedRecordingStartsAgain) {
    const auto sound = tone(500, 15) + tone(1500, 1) + tone(3000, 0.5);
    load(library->importAudio(writeSound(library.outside("tones.flac"), sound, AudioEncoding::flac16)));
    await(engine.play(token));
    ASSERT_TRUE(reaches(0.3));
    // The tones meet at 15 and 16 s, so this lands exactly where the last one begins. Any sound of
    // 1500 Hz would mean that the seek missed or that skipped audio was played.
    const auto sought = await(engine.seek(16, token));
    EXPECT_EQ(std::pair(sought.position, sought.status), std::pair(16.0, playing));
    ASSERT_TRUE(becomes(ended));

    const auto heard = pulse.heard();
    EXPECT_GT(heard.secondsOf(500), 0.2);
    EXPECT_EQ(heard.secondsOf(1500), 0);
    EXPECT_NEAR(heard.secondsOf(3000), 0.5, 0.04);
    // Playing at the end starts over from 0 instead of ending again at once.
    EXPECT_EQ(await(engine.play(token)).position, 0);
}

// However long nobody looks, as on a busy machine: the span of a preview ends where it ends, at every speed.
TEST_F(EngineHeard, PlayingUntilATimeStopsThereByItselfAndHearsNothingBeyond) {
    load(add(tone(500, 2) + tone(1500, 3)));
    for (const float rate : {1.0f, 1.5f}) {
        await(engine.setRate(rate));
        // Starts a new recording for each speed, so that the seconds of one round do not add to
        // the next.
        pulse.listen();
        await(engine.seek(1.4, token));
        await(engine.play(token, 2.0));
        ASSERT_TRUE(becomes(paused));
        EXPECT_DOUBLE_EQ(now().position, 2.0);
        // An empty list of streams shows that the engine has closed its own, not just gone silent.
        EXPECT_EQ(pulse.control({"list", "short", "sink-inputs"}), "");
        const auto heard = pulse.heard();
        // From 1.4 to 2.0 are 0.6 s of the recording, heard in 0.6 s at normal speed and in 0.4 s
        // at 1.5. The pitch changes right at 2.0, so playing too far would be heard as 1500 Hz.
        EXPECT_NEAR(heard.secondsOf(500), 0.6 / rate, 0.05) << rate;
        EXPECT_EQ(heard.secondsOf(1500), 0) << rate;
    }
    // Only that play was bounded.
    await(engine.setRate(1));
    pulse.listen();
    await(engine.play(token));
    ASSERT_TRUE(becomes(ended));
    // The position still stood at 2.0, so what remains is the whole 3 s tone.
    EXPECT_NEAR(pulse.heard().secondsOf(1500), 3, 0.1);
}

TEST_F(EngineHeard, APauseStandsAtWhatWasHeardAndLetsGoOfTheDevice) {
    const auto item = add(tone(500, 20));
    load(item);
    // Damages the library's file after the load, which must not disturb the playback of what is
    // already loaded.
    library.flipByte(item);
    await(engine.play(token));
    ASSERT_TRUE(reaches(0.4));
    await(engine.setRate(0.5));
    const double slowedAt = now().position;
    ASSERT_TRUE(reaches(slowedAt + 0.4));
    const auto stopped = await(engine.pause(token));

    // Up to slowedAt a second of the recording is heard in one second, after that in two. Slowed
    // at 0.4 and paused at 0.8, it makes 0.4 + 2 × 0.4 = 1.2 s.
    EXPECT_NEAR(pulse.heard().secondsOf(500), slowedAt + 2 * (stopped.position - slowedAt), 0.25);
    EXPECT_EQ(now(), stopped);
    EXPECT_EQ(pulse.control({"list", "short", "sink-inputs"}), "");
}

TEST_F(EngineHeard, EnhancementGoesOnFromTheSamePosition) {
    load(add(tone(500, 1) + tone(2400, 14, {48000, 1}, 0.25f)));
    auto rendering = await(engine.editSource(token)).render(0, 15, true);
    await(engine.seek(1, token));
    await(engine.play(token));
    ASSERT_TRUE(reaches(1.5));
    // The rendering is moved in, so the engine holds the last reference and the folder can go as
    // soon as the engine drops it.
    await(engine.setEnhancedAudio(std::move(rendering), token));
    const auto swapped = now();
    EXPECT_EQ(swapped.status, playing);
    ASSERT_TRUE(reaches(swapped.position + 0.5));
    const auto stopped = await(engine.pause(token));

    const auto heard = pulse.heard().trimmed();
    // The first second holds the only 500 Hz tone and was skipped by the seek, so hearing it would
    // mean that the swap started over.
    EXPECT_EQ(heard.secondsOf(500), 0);
    // The length heard equals the way from 1 s to the pause, so the swap neither repeats nor
    // leaves out a noticeable stretch.
    EXPECT_NEAR(heard.secondsOf(2400), stopped.position - 1, 0.25);
    // The level tells the two versions apart: 0.25 at the beginning is the plain audio, about
    // 0.396 at the end the enhanced one.
    EXPECT_NEAR(heard.slice(0, 0.3).peak(), 0.25, 0.02);
    EXPECT_NEAR(heard.slice(heard.seconds() - 0.2, heard.seconds()).peak(), 0.396, 0.02);

    // Going back to the plain audio while paused moves neither position nor status, and the
    // rendering's folder disappears.
    await(engine.setEnhancedAudio(nullptr, token));
    EXPECT_EQ(now(), stopped);
    EXPECT_EQ(playbackFolderCount(), 0);
}

TEST_F(EngineHeard, LosingTheServerFailsPlaybackAndALaterPlayFindsANewOne) {
    load(add(tone(500, 20)));
    await(engine.play(token));
    ASSERT_TRUE(reaches(0.2));
    pulse.stop();
    ASSERT_TRUE(becomes(failed));
    const double position = now().position;
    EXPECT_GE(position, 0.2);
    // With no server there, a new play fails with an error of its own, and a pause does not hide
    // the failed state.
    EXPECT_ERROR(SoundError::unavailable, await(engine.play(token)));
    EXPECT_EQ(await(engine.pause(token)).status, failed);
    EXPECT_EQ(now().status, failed);

    pulse.start();
    // Needs no new load: the engine finds the restarted server and plays on past the point of
    // failure.
    await(engine.play(token));
    EXPECT_TRUE(reaches(position + 0.1));
}

TEST_F(Engine, TheLatestRequestWins) {
    const auto audio = load(add(tone(500, 1)));
    const auto newer = Uuid::random();
    await(engine.clear(newer, 5));
    // Carries a lower number than the clear before it, so it counts as a late arrival and does not
    // bring the old token back.
    await(engine.clear(token, 4));
    EXPECT_THROW(await(engine.load(audio, token)), Cancelled);
    EXPECT_THROW(await(engine.play(token)), Cancelled);
    EXPECT_THROW(await(engine.seek(0, token)), Cancelled);
    // The current token alone is not enough, as the clear left nothing loaded. Play reports that
    // as missing audio, while asking for an edit source is cancelled.
    EXPECT_THROW(await(engine.editSource(newer)), Cancelled);
    EXPECT_ERROR(missingAudio, await(engine.play(newer)));
    // Pausing under an outdated token does not throw; it returns the state as it is, under the
    // newer token.
    EXPECT_EQ(await(engine.pause(token)), PlaybackSnapshot{.generation = newer});
}

TEST_F(Engine, AClearGetsInWhileALoadWaitsAndAbandonsIt) {
    const auto item = add(tone(500, 1));
    auto audio = load(item);
    const Future<> entered, release;
    // The callback runs in the middle of the load: it reports that the load has got there and then
    // holds it until the test lets go.
    audio.descriptor =
        std::make_shared<SpeakerAudioDescriptor>(item.id, library->asset(item.id), library->paths(), [=] {
            entered.resolve();
            release.get();
        });
    // Needs an executor of its own, since the callback blocks its thread while the test goes on.
    const auto loading = spawn(makeSerialExecutor("test"), engine.load(audio, token));
    entered.get();
    // Uses the same token as the load, so the load cannot tell from the token alone that it has
    // been overtaken.
    await(engine.clear(token));
    release.resolve();
    EXPECT_THROW(await(loading), Cancelled);
    EXPECT_EQ(now().status, empty);
}

TEST_F(Engine, TrustsOnlyARangeOfTheLoadedFileWhileTheLibraryVouchesForIt) {
    const auto item = add(tone(500, 2));
    const auto source = load(item).source;
    const auto other = library->playbackAudio(add(tone(600, 2)).id).source;
    // Builds a range of the loaded file from its id, fingerprint, start and end, so each call
    // below can get just one of them wrong.
    const auto seekTo = [&](const Uuid& id, const std::string& fingerprint, double start, double end) {
        return await(engine.seekTrusted({Uuid::random(), id, fingerprint, start, end}, token));
    };
    EXPECT_EQ(seekTo(item.id, source.fingerprint, 0.5, 2).position, 0.5);
    EXPECT_ERROR(changedAudio, seekTo(item.id, source.fingerprint, 1, 1));
    // The recording is 2 s long, and here even 0.01 s beyond the end is refused instead of cut
    // back.
    EXPECT_ERROR(changedAudio, seekTo(item.id, source.fingerprint, 1, 2.01));
    EXPECT_ERROR(changedAudio, seekTo(item.id, other.fingerprint, 1, 2));
    EXPECT_ERROR(changedAudio, seekTo(other.recordingID, source.fingerprint, 1, 2));
    EXPECT_TRUE(await(engine.loadedSourceIsCurrent(source, token)));
    EXPECT_FALSE(await(engine.loadedSourceIsCurrent(source, Uuid::random())));
    EXPECT_FALSE(await(engine.loadedSourceIsCurrent(other, token)));

    // The audio stays loaded, but the library no longer stands for it, so the same kind of range
    // that worked before is refused and the position stays at 0.5.
    library->softDelete(item.id);
    EXPECT_ERROR(changedAudio, seekTo(item.id, source.fingerprint, 1, 2));
    EXPECT_FALSE(await(engine.loadedSourceIsCurrent(source, token)));
    EXPECT_EQ(now().position, 0.5);
}

TEST_F(Engine, RefusesARenderingThatIsNotTheWholeLoadedAudioEnhanced) {
    const auto item = add(tone(500, 1));
    load(item);
    // Taken before the same recording is loaded again, so it belongs to a load that is over
    // although the audio is identical.
    const auto earlier = await(engine.editSource(token));
    load(item);
    const auto source = await(engine.editSource(token));
    // Each rendering fails in one respect: made from the earlier load, not enhanced, or covering
    // 0.8 s of the full second.
    for (const auto& rendering : {earlier.render(0, 1, true), source.render(0, 1, false), source.render(0, 0.8, true)})
        EXPECT_ERROR(changedAudio, await(engine.setEnhancedAudio(rendering, token)));
}

} // namespace
} // namespace orvane::test
