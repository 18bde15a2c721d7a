/*
 * Brings finished captures into the library and reads back what is stored about them.
 * commitCapture() can be repeated for an id, because it looks for a committed recording before it
 * imports. Source tracks are described by a JSON payload in the database, which sourceCapture()
 * decodes and validates; openSource() then ties each file to its recording and role. The live
 * audio handler is separate from this and has its own lock.
 */
#include "local/capture/CaptureLibrary.h"

#include "base/Json.h"
#include "base/Log.h"
#include "local/capture/CaptureAssetEvidenceStore.h"
#include "local/capture/CaptureFiles.h"
#include "local/library/AudioImport.h"
#include "local/library/ImportRecovery.h"
#include "local/library/RecordingRows.h"
#include "local/live/RealtimeSeekStore.h"

namespace orvane {

LocalRecording CaptureLibrary::commitCapture(const Uuid& id, const std::string& title, CaptureSaveKind kind,
                                             std::optional<Date> began, const std::stop_token& stop) {
    // An import of this id that was interrupted is settled first, so that the lookup below sees
    // its outcome and the track is not imported twice.
    recoverImports(database(), paths(), id);
    if (auto recording = committedCapture(id, stop))
        return std::move(*recording);
    return runImport(database(), paths(),
                     {.source = paths().url(captureFinalPath(id)),
                      .title = title,
                      .id = id,
                      .captureKind = kind,
                      .createdAt = began},
                     stop);
}

void CaptureLibrary::recordCaptureAssetEvidence(const CaptureAssetEvidence& evidence) {
    // Evidence is kept only for audio that is still intact, which asking for its path proves.
    library_->audioURL(evidence.binding.recordingID);
    database().write([&](SQLiteDatabase& db) { CaptureAssetEvidenceStore::record(evidence, db); });
    // Done in a write of its own after the evidence is stored, so a failure here neither undoes
    // the evidence nor reaches the caller.
    bestEffort("capture", [&] {
        database().write(
            [&](SQLiteDatabase& db) { RealtimeSeekStore::publishForRecording(db, evidence.binding.recordingID); });
    });
}

std::optional<LocalRecording> CaptureLibrary::committedCapture(const Uuid& id, const std::stop_token& stop) const {
    const auto row = database().read([&](SQLiteDatabase& db) { return RecordingRows::find(db, id); });
    if (!row)
        return std::nullopt;
    // A row without a capture status was not made by a capture, so its id must not pass for a
    // committed one.
    require(row->find<CaptureSaveKind>("capture_status").has_value(), LocalLibraryError::invalidRecord);
    const auto asset = RecordingRows::asset(*row);
    require(paths().hasEntry(asset.path), LocalLibraryError::changedAudio);
    // Made only for the check that it performs; nothing reads the object afterwards.
    const VerifiedAudioFile verified(paths(), asset, stop);
    return RecordingRows::snapshot(*row, paths());
}

std::optional<StoredSourceCapture> CaptureLibrary::sourceCapture(const Uuid& id) const {
    paths().faults().reach(CaptureLibraryFault::beforeSourceRead);
    const auto payload = database().read([&](SQLiteDatabase& db) {
        return db.value<Blob>("SELECT payload FROM capture_source_groups WHERE recording_id=?", {id});
    });
    if (!payload)
        return std::nullopt;
    // The size is bounded before decoding, so an oversized payload is never parsed.
    require(payload->bytes.size() <= StoredSourceCapture::maximumBytes, SourceCaptureError::resourceLimit);
    auto stored = decodeJson<StoredSourceCapture>(payload->bytes);
    stored.validate(id);
    return stored;
}

void CaptureLibrary::validateSourceAssets(const StoredSourceCapture& stored, const Uuid& id,
                                          const std::stop_token& stop) const {
    for (const auto& source : stored.sources) {
        const auto owned = openSource(source, id);
        const VerifiedAudioFile verified(paths(), {source.path, source.metadata, source.fingerprint, source.byteCount},
                                         stop);
        // The descriptor was opened before the path was verified. Equal stamps show that both mean
        // the same file, and that it was not replaced in between.
        require(paths().findStamp(owned) == verified.stamp(), LocalLibraryError::changedAudio);
    }
}

SourceExportInput CaptureLibrary::sourceExportInput(const Uuid& id, CaptureSourceRole role) const {
    // This refuses a recording that is in the trash.
    library_->asset(id);
    const auto stored = sourceCapture(id);
    require(stored.has_value(), LocalLibraryError::notFound);
    // The stored role is optional, so an asset without one matches no request.
    const auto source = std::ranges::find(stored->sources, std::optional(role), &SourceAudioAsset::role);
    require(source != stored->sources.end(), LocalLibraryError::notFound);
    return {openSource(*source, id), source->fingerprint, source->byteCount};
}

FileDescriptor CaptureLibrary::openSource(const SourceAudioAsset& source, const Uuid& id) const {
    // The owner mark is derived from the recording's id and the role, so without a role there is
    // nothing to compare the file with.
    require(source.role.has_value(), LocalLibraryError::invalidRecord);
    auto file = paths().readHandle(source.path);
    FileOwnerAttribute::sourceOwner.requireMatch(file, id, sourceFinalID(id, *source.role).string());
    return file;
}

void CaptureLibrary::setLiveAudioHandler(SealedChunkHandler handler) {
    const std::scoped_lock lock(mutex_);
    liveAudio_ = std::move(handler);
}

SealedChunkHandler CaptureLibrary::liveAudio() const {
    // The handler is looked up at each chunk, so one that is set or cleared later also applies to
    // functions already handed out. They capture `this`, so the library must outlive them. The
    // call runs under the lock, and setLiveAudioHandler() on another thread waits until it has
    // returned.
    return [this](const SealedCaptureChunk& chunk) {
        const std::scoped_lock lock(mutex_);
        if (liveAudio_)
            liveAudio_(chunk);
    };
}

} // namespace orvane
