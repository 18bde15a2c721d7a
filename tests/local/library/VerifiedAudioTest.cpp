/*
 * Checks that a library stops giving out a recording's audio once its file or trash state has
 * changed, and that a waveform is computed again only when its cached copy can't be used. Each
 * test starts with one half-second tone, takes something from the library, then alters the file,
 * the cache or the trash state and asks again. `library.` works on the files from outside, while
 * `library->` calls the library under test, which has to notice the change itself.
 */
#include "base/Json.h"
#include "local/library/WaveformCache.h"
#include "support/base/Testing.h"
#include "support/local/TestLibrary.h"

namespace orvane::test {

namespace {

namespace fs = std::filesystem;
using enum LocalLibraryError;

class VerifiedAudio : public testing::Test {
protected:
    // The same content in another file.
    void replaceAudio() const { replaceFile(library.audioFile(recording), readFile(library.audioFile(recording))); }

    // Must stay the first member, since the initializers of the ones below use it.
    TestLibrary library;
    const LocalRecording recording = library.add("会议", tone(440, 0.5, {48000, 2}));
    const Uuid id = recording.id;
    const Path cache = library.root() / WaveformCache::path(id).value();
};

TEST_F(VerifiedAudio, NothingIsHandedOutOnceTheFileDiffersOrIsGone) {
    EXPECT_EQ(library->postSource(id).url, fs::canonical(library.audioFile(recording)));
    EXPECT_EQ(library->speakerAudio(id)->source().metadata, recording.metadata);
    // Computed while the file is intact, so the refusal after the flipped byte shows that an
    // earlier waveform is not handed out for altered audio.
    library->waveform(id);

    library.flipByte(recording);
    EXPECT_ERROR(changedAudio, library->audioURL(id));
    EXPECT_ERROR(changedAudio, library->exportSource(id));
    EXPECT_ERROR(changedAudio, library->waveform(id));
    EXPECT_ERROR(SpeakerError::invalidSource, library->speakerAudio(id));
    EXPECT_ERROR(SpeakerError::invalidSource, library->playbackAudio(id));
    // With false, altered content passes and a descriptor is still given; the cut to 100 bytes
    // below is refused.
    EXPECT_NO_THROW(library->ownedAudioDescriptor(id, false));
    fs::resize_file(library.audioFile(recording), 100);
    EXPECT_ERROR(SpeakerError::invalidSource, library->ownedAudioDescriptor(id, false));
    fs::remove(library.audioFile(recording));
    EXPECT_ERROR(missingAudio, library->waveform(id));
    library->softDelete(id);
    EXPECT_ERROR(notFound, library->exportSource(id));
}

TEST_F(VerifiedAudio, PlaybackAudioEndsWithTheTrashEvenAfterARestore) {
    const auto audio = library->playbackAudio(id);
    audio.authority();
    library->softDelete(id);
    EXPECT_ERROR(SpeakerError::invalidSource, audio.descriptor->validate(false));
    library->restore(id);
    // A restore does not revive what was handed out before the deletion; the audio has to be asked
    // for again.
    EXPECT_ERROR(changedAudio, audio.authority());

    const auto again = library->playbackAudio(id);
    library.close();
    again.authority();
    EXPECT_EQ(hashFile(again.descriptor->openPlaybackHandle()), again.source.fingerprint);
    replaceAudio();
    // The bytes are the same, so the hash would still match: the refusal comes from its being
    // another file.
    EXPECT_ERROR(SpeakerError::invalidSource, again.descriptor->openPlaybackHandle());
    again.descriptor->close();
    EXPECT_ERROR(SpeakerError::cancelled, again.descriptor->validate(false));
}

TEST_F(VerifiedAudio, AnExportNoticesWhatHappensWhileItRuns) {
    const auto source = library->exportSource(id);
    library->softDelete(id);
    EXPECT_ERROR(notFound, source.validate());
    // Unlike playback audio, an export source is valid again after a restore.
    library->restore(id);
    source.validate();
    fs::rename(library.root(), library.outside("moved"));
    EXPECT_ERROR(changedAudio, source.validate());
    // Moved back so that the last check can fail only because of the replaced file.
    fs::rename(library.outside("moved"), library.root());
    replaceAudio();
    EXPECT_ERROR(changedAudio, source.validate());
}

TEST_F(VerifiedAudio, AWaveformIsComputedOnceAndAgainOnlyForABadCache) {
    std::vector<double> progress;
    const auto request = [&] {
        progress.clear();
        return library->waveform(id, {}, [&](double fraction) { progress.push_back(fraction); });
    };
    const auto snapshot = request();
    // Half a second at 48,000 Hz is 24,000 frames: the first report comes after 16,384 of them,
    // about 0.68, and the second at the end.
    EXPECT_THAT(progress, testing::ElementsAre(16384 / 24000.0, 1));
    EXPECT_EQ(request(), snapshot);
    EXPECT_THAT(progress, testing::IsEmpty());

    // Each entry spoils one thing in a cache that is otherwise good; the last leaves every field
    // intact and only makes the file longer than 262,144 bytes.
    const Json damages[] = {{{"version", 2}},
                            {{"fingerprint", "other"}},
                            {{"bins", std::vector(2047, 0.5)}},
                            {{"bins", std::vector(2048, 1.5)}},
                            {{"a", std::string(262'144, 'x')}}};
    for (const auto& damage : damages) {
        auto json = toJson(snapshot);
        json.update(damage);
        replaceFile(cache, writeJson(json));
        EXPECT_EQ(request(), snapshot);
        EXPECT_EQ(readFile(cache), encodeJson(snapshot));
    }
    EXPECT_EQ(library->waveform(library.add("短", clicks(1000, {})).id).bins.size(), 1000u);
}

TEST_F(VerifiedAudio, AWaveformThatCannotBeCachedIsStillGiven) {
    const auto expected = library->waveform(id);
    fs::remove(cache);
    // A folder that the cache cannot replace, as a full disk leaves its write failing.
    makeFolders(cache);
    // A folder with something in it can't be removed or renamed over like an empty one.
    replaceFile(cache / "held", "");
    for (int launch = 0; launch < 2; ++launch) {
        int reports = 0;
        EXPECT_EQ(library->waveform(id, {}, [&](double) { ++reports; }), expected);
        EXPECT_GT(reports, 0) << "computed again, since nothing could be kept";
        library.reopen();
    }
    EXPECT_TRUE(fs::is_directory(cache));
}

TEST_F(VerifiedAudio, NoWaveformIsCachedWhenItsWorkIsOvertaken) {
    std::stop_source stop;
    EXPECT_THROW(library->waveform(id, stop.get_token(), [&](double) { stop.request_stop(); }), Cancelled);
    EXPECT_ERROR(changedAudio, library->waveform(id, {}, [&](double) { replaceAudio(); }));
    // Deletes at the last report, when the computation is done but nothing is cached yet. It comes
    // last because the recording stays in the trash.
    EXPECT_ERROR(notFound, library->waveform(id, {}, [&](double fraction) {
        if (fraction == 1)
            library->softDelete(id);
    }));
    EXPECT_THAT(library.files(LibraryFolder::Waveforms), testing::IsEmpty());
}

} // namespace

} // namespace orvane::test
