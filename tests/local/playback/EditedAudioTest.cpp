/*
 * Checks the rendering of a selection of a recording into a temporary sound file, plain or
 * enhanced, and its import as a new recording. A source pairs the library's audio with a snapshot
 * of its bytes; render turns it into an edit, and importEdit checks that edit against the
 * recording before adding it. The fixture also makes sure that no temporary folder outlasts a
 * test, and the last tests look at the snapshot and the removal of stale folders directly.
 */
#include "local/playback/EditedAudio.h"

#include "local/library/LocalLibraryError.h"
#include "support/base/Testing.h"
#include "support/local/PlaybackFolders.h"
#include "support/local/TestLibrary.h"

#include <cmath>

namespace orvane::test {
namespace {

using enum LocalLibraryError;

class Editing : public testing::Test {
protected:
    LocalRecording add(const Sound& sound) { return library.add("会议", sound); }

    // The snapshot is made from the same descriptor and checked against the fingerprint the
    // library gave for it.
    RecordingAudioSource sourceOf(const LocalRecording& item) {
        const auto audio = library->playbackAudio(item.id);
        return {audio, std::make_shared<FileDescriptor>(
                           makePlaybackSnapshot(audio.descriptor->openPlaybackHandle(), audio.source.fingerprint))};
    }

    // Runs after the locals of the test are gone, so a folder still there was left behind by
    // something other than a held edit.
    void TearDown() override { EXPECT_EQ(playbackFolderCount(), 0); }

    TestLibrary library;
};

TEST_F(Editing, RendersExactlyTheSelectedSamplesAndImportsThemAsANewRecording) {
    const auto item = add(tone(441.3, 3, {44100, 2}));
    const auto original = readSound(library->audioURL(item.id));
    std::vector<double> fractions;
    // The end lies 0.09 s behind the 3 s of audio and is cut back to it, hence the comparison with
    // the slice from 0.5 to 3.
    const auto edit = sourceOf(item).render(0.5, 3.09, false, {}, [&](double done) { fractions.push_back(done); });
    EXPECT_TRUE(std::ranges::is_sorted(fractions));
    EXPECT_EQ(fractions.back(), 1);

    const auto copy = importEdit(*library, *edit, item.id, "节选");
    EXPECT_EQ(copy.title, "节选");
    EXPECT_TRUE(readSound(library->audioURL(copy.id)).samples == original.slice(0.5, 3).samples);
    EXPECT_TRUE(readSound(library->audioURL(item.id)).samples == original.samples);
}

TEST_F(Editing, EnhancementLiftsSpeechAndKeepsTheLength) {
    const auto source = sourceOf(add(tone(2400, 1, {48000, 1}, 0.25f)));
    // The rendering is a temporary that lasts to the end of this expression, long enough for the
    // file to be read.
    const auto enhanced = readSound(source.render(0, 1, true)->url());
    EXPECT_EQ(enhanced.frames(), 48000);
    // The tone goes in at 0.25 and comes out at about 0.396, a gain of 1.58 or 4 dB.
    EXPECT_NEAR(enhanced.amplitudeAt(2400), 0.396, 0.015);
}

TEST_F(Editing, RefusesSelectionsAndFormatsOutOfBounds) {
    const auto source = sourceOf(add(tone(440, 1)));
    // On 1 s of audio, an end at 1.11 is too far out to be cut back, and 1 to 1.05 has nothing
    // left once it is. One microsecond holds no whole sample, and NAN fails every comparison, so a
    // check for values out of range would miss it.
    for (const auto& [start, end] :
         {std::pair<double, double>{-0.1, 1}, {0.5, 0.5}, {0, 1.11}, {1, 1.05}, {0.5, 0.500001}, {NAN, 1}})
        EXPECT_ERROR(invalidAudio, source.render(start, end, false)) << start << " " << end;
    // The library takes four channels or 4,000 Hz, but rendering does not.
    for (const auto format : {AudioFormat{48000, 4}, AudioFormat{4000, 1}})
        EXPECT_ERROR(invalidAudio, sourceOf(add(tone(440, 0.1, format))).render(0, 0.1, false));
}

TEST_F(Editing, CancellingOrChangingTheRecordingLeavesNothing) {
    const auto item = add(tone(440, 1)), other = add(tone(880, 1));
    const auto source = sourceOf(item);
    std::stop_source stop;
    // The stop is requested from within the progress callback, so it arrives while the rendering
    // is under way.
    EXPECT_THROW(source.render(0, 1, true, stop.get_token(), [&](double) { stop.request_stop(); }), Cancelled);

    const auto edit = source.render(0, 1, false);
    EXPECT_ERROR(changedAudio, importEdit(*library, *edit, other.id, "节选"));
    // Changes the recording at the very last progress report, when the rendering is otherwise
    // done, so the source has to be checked again after that.
    const auto damageAtTheEnd = [&](double done) { done == 1 ? library.flipByte(item) : void(); };
    EXPECT_ERROR(SpeakerError::invalidSource, source.render(0, 1, false, {}, damageAtTheEnd));
    // This edit was rendered before the damage, but the recording it came from no longer matches.
    EXPECT_ANY_THROW(importEdit(*library, *edit, item.id, "节选"));
    EXPECT_EQ(library->items().size(), 2u);
}

TEST_F(Editing, ASnapshotMustHaveItsFingerprint) {
    const auto file = FileDescriptor::open(library.outside("file"), O_RDWR | O_CREAT);
    // An empty file is refused even with its own correct hash.
    EXPECT_ERROR(invalidAudio, makePlaybackSnapshot(file, hashFile(file)));
    file.write("before");
    const auto fingerprint = hashFile(file);
    const auto snapshot = makePlaybackSnapshot(file, fingerprint);
    // Overwrites the six bytes in place, so size and file stay the same. The snapshot must hold
    // its own copy, and a new one must notice that the content no longer fits the fingerprint.
    file.writeAt("after!", 0);
    EXPECT_EQ(snapshot.readAll(), "before");
    EXPECT_ERROR(changedAudio, makePlaybackSnapshot(file, fingerprint));
}

TEST_F(Editing, OnlyFoldersThatNobodyHoldsAreStale) {
    const auto temporary = std::filesystem::temp_directory_path();
    const auto kept = writeSound(library.outside("kept.wav"), silence(0.1));
    const auto held = sourceOf(add(tone(440, 0.1))).render(0, 0.1, false);
    // Made by hand to look like the remains of a process that ended without tidying up, with
    // nobody holding it.
    makeFolders(temporary / "OrvaneEdit-crashed");
    writeSound(temporary / "OrvaneEdit-crashed/selection.wav", silence(0.1));
    // Matches the name of a playback folder but points to the one with the kept file. Following
    // the link would delete files that do not belong to playback.
    create_directory_symlink(kept.parent_path(), temporary / "OrvanePlayback-link");

    PlaybackFolder::removeStale();
    EXPECT_FALSE(exists(temporary / "OrvaneEdit-crashed"));
    EXPECT_TRUE(exists(held->url()) && exists(kept));
    remove(temporary / "OrvanePlayback-link");
}

} // namespace
} // namespace orvane::test
