/*
 * Stores encoding evidence as JSON, one row for each recording, and ties it to the audio that the
 * library holds now. Writing and reading both go through `matches`, so evidence stops being
 * returned once its recording is deleted or its audio differs.
 */
#include "local/capture/CaptureAssetEvidenceStore.h"

#include "base/Json.h"
#include "base/Task.h"
#include "core/library/CaptureSaveKind.h"
#include "core/live/RealtimeError.h"
#include "platform/database/SQLiteDatabase.h"

namespace orvane::CaptureAssetEvidenceStore {

namespace {
constexpr std::size_t maximumBytes = 4096;
}

bool matches(const CaptureAssetEvidence& evidence, SQLiteDatabase& db) {
    // The binding has to name every member, but clockTrusted takes no part in the match.
    const auto& [id, fingerprint, metadata, clockTrusted] = evidence.binding;
    return db.exists("SELECT 1 FROM recordings r JOIN audio_assets a ON a.recording_id=r.id "
                     "WHERE r.id=? AND r.deleted_at IS NULL AND r.capture_status IN (?,?) "
                     "AND a.fingerprint=? AND a.sample_rate=? AND a.channels=? AND a.frames=?",
                     {id, CaptureSaveKind::complete, CaptureSaveKind::partial, fingerprint, metadata.sampleRate(),
                      metadata.channelCount(), metadata.frameCount()});
}

void record(const CaptureAssetEvidence& evidence, SQLiteDatabase& db) {
    require(evidence.isValid() && matches(evidence, db), RealtimeError::conflict);
    const auto& id = evidence.binding.recordingID;
    if (db.exists("SELECT 1 FROM capture_encoding_evidence WHERE recording_id=?", {id}))
        return require(read(id, db) == evidence, RealtimeError::conflict);
    const Blob payload{encodeJson(evidence)};
    require(payload.bytes.size() <= maximumBytes, RealtimeError::messageTooLarge);
    db.run("INSERT INTO capture_encoding_evidence(recording_id,payload) VALUES(?,?)", {id, payload});
}

std::optional<CaptureAssetEvidence> read(const Uuid& recordingID, SQLiteDatabase& db) {
    // The length is tested in the query, so an oversized payload is never loaded.
    const auto payload =
        db.value<Blob>("SELECT payload FROM capture_encoding_evidence WHERE recording_id=? AND length(payload)<=?",
                       {recordingID, maximumBytes});
    if (!payload)
        return std::nullopt;
    const auto evidence = outcomeOf([&] { return decodeJson<CaptureAssetEvidence>(payload->bytes); });
    // The payload's own id is compared with the row's, because `matches` looks up the id inside
    // the payload and would accept a row filed under another recording.
    if (!evidence || evidence->binding.recordingID != recordingID || !evidence->isValid() || !matches(*evidence, db))
        return std::nullopt;
    return *evidence;
}

} // namespace orvane::CaptureAssetEvidenceStore
