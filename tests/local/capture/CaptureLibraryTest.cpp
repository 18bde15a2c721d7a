/*
 * Checks which separate source tracks the library reads back, vouches for and hands out for a
 * recording. The setup writes a real system track, marks it as owned by the recording and
 * describes it in a stored capture. Tests put that description into the database, intact or
 * altered, and then ask for it through the capture library. The file, its owner mark and the
 * description have to agree for a track to be handed out.
 */
#include "local/capture/CaptureLibrary.h"

#include "base/Json.h"
#include "support/local/CaptureFixture.h"

namespace orvane {
namespace {

using namespace test;
using Role = CaptureSourceRole;

// A recording that kept its system audio apart, and whose microphone never delivered.
class CaptureLibraryTest : public CaptureFixture {
protected:
    void SetUp() override {
        const auto& paths = library->paths();
        const auto track = sourceFinalID(recording, Role::system);
        const LibraryPath path(LibraryFolder::Audio, track, "m4a");
        file = writeSound(paths.url(path), tone(440, 0.25), AudioEncoding::m4aAac);
        ASSERT_TRUE(FileOwnerAttribute::sourceOwner.create(paths.readHandle(path), recording, track.string()));
        // Measured once the owner mark is on the file, so that the description fits the file as it
        // stays.
        const auto audio = paths.measureAudio(path);
        stored.sources.emplace_back(Role::system, path, audio.metadata, audio.fingerprint, audio.stamp.bytes);
        stored.timeline.beginEpoch(id, 0);
        // A quarter of a second at 44,100 frames a second is 11,025 frames, the length of the tone
        // in the file.
        stored.timeline.accept(Role::system, id, 0, 11'025, {44'100, 1});
        stored.timeline.endEpoch();
    }

    void store(const Json& payload) {
        // Written directly to the table, so that a payload which contradicts itself can get in and
        // the reading has to find it.
        library.sql("INSERT OR REPLACE INTO capture_source_groups VALUES(?,?)", {recording, Blob{writeJson(payload)}});
    }

    const Uuid recording = library.add().id;
    StoredSourceCapture stored{SourceCaptureTimeline({CaptureSourceMode::both, id, "会议"})};
    Path file;
};

TEST_F(CaptureLibraryTest, NeverTakesAnImportedFileForACapture) {
    // The fixture's recording was added as an import, and nothing has been committed under the
    // capture's ID.
    EXPECT_FALSE(captures->committedCapture(id));
    EXPECT_ERROR(LocalLibraryError::invalidRecord, captures->commitCapture(recording, "a", CaptureSaveKind::complete));
}

TEST_F(CaptureLibraryTest, ReadsStoredSourcesOnlyWhenTheyFitTheRecording) {
    EXPECT_FALSE(captures->sourceCapture(recording));
    store(toJson(stored));
    EXPECT_EQ(captures->sourceCapture(recording), stored);

    using enum SourceCaptureError;
    const std::tuple<const char*, Json, SourceCaptureError> edits[] = {
        {"/mixPolicy", "another", invalidSelection},
        {"/sources/0/role", nullptr, invalidSelection},
        {"/sources/1", toJson(stored.sources[0]), invalidSelection},
        {"/sources/0/path", toJson(library->asset(recording).path), invalidSamples},
        {"/sources/0/frames", 12'000 + 5761, invalidSamples},
        {"/sources/0/channels", 2, invalidSamples},
        {"/sources/0/byteCount", 0, invalidSamples},
    };
    for (const auto& [pointer, value, error] : edits) {
        // Each edit starts from an intact copy, so that one altered field accounts for the error.
        auto json = toJson(stored);
        json[Json::json_pointer(pointer)] = value;
        store(json);
        EXPECT_ERROR(error, captures->sourceCapture(recording)) << pointer;
    }
}

TEST_F(CaptureLibraryTest, HandsOutAndVouchesForItsOwnIntactTracksOnly) {
    using enum LocalLibraryError;
    store(toJson(stored));
    captures->validateSourceAssets(stored, recording);
    const auto input = captures->sourceExportInput(recording, Role::system);
    // The handle given out leads to the very bytes that the fingerprint describes.
    EXPECT_EQ(hashFile(input.handle), input.fingerprint);
    EXPECT_ERROR(notFound, captures->sourceExportInput(recording, Role::microphone));

    flipByte(file);
    EXPECT_ERROR(changedAudio, captures->validateSourceAssets(stored, recording));
    // Puts back the bytes just read, flipped one included. The error is now the path and no longer
    // the audio, so whether the file belongs here is settled before its content is compared.
    replaceFile(file, readFile(file));
    EXPECT_ERROR(unsafePath, captures->validateSourceAssets(stored, recording));
    EXPECT_ERROR(unsafePath, captures->sourceExportInput(recording, Role::system));
    // The file is still the wrong one, but a deleted recording is answered with not found before
    // its files are looked at.
    library->softDelete(recording);
    EXPECT_ERROR(notFound, captures->sourceExportInput(recording, Role::system));
}

} // namespace
} // namespace orvane
