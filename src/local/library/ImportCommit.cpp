/*
 * Ends an import in the database: inside one transaction the journal row gives way to a recording
 * and its audio asset, and the live jobs of a capture are bound to the saved audio. A failed check
 * throws after rows may have changed, so the caller has to roll back.
 */
#include "local/library/ImportCommit.h"

#include "base/Json.h"
#include "core/live/RealtimeError.h"
#include "core/live/RealtimeSourceBinding.h"

namespace orvane {

namespace {

constexpr std::size_t maximumBindingBytes = 1024;

} // namespace

bool ImportRequirement::isMet(SQLiteDatabase& db) const {
    return db.exists("SELECT 1 FROM recordings r JOIN audio_assets a ON a.recording_id=r.id "
                     "WHERE r.id=? AND r.deleted_at IS NULL AND a.fingerprint=?",
                     {recordingID, fingerprint});
}

void commitImport(SQLiteDatabase& db, const SafeLibraryPaths& paths, const ValidatedImport& import) {
    using enum LocalLibraryError;
    const auto& [path, metadata, fingerprint, bytes] = import.asset;
    require(!import.requiring || import.requiring->isMet(db), changedAudio);
    // Matching every value consumes the row only if it still describes this import; a second
    // commit deletes 0 rows and fails.
    const int consumed = db.run(
        "DELETE FROM imports WHERE id=? AND phase='validated' AND final_path=? AND fingerprint=? AND byte_count=?",
        {import.id, path.value(), fingerprint, bytes});
    require(consumed == 1, changedAudio);
    require(paths.captureStamp(path).equalsAfterMove(import.landed), changedAudio);

    const auto existing =
        db.firstRow("SELECT relative_path,fingerprint FROM audio_assets WHERE recording_id=?", {import.id});
    // An asset row that exists already must name the same path and fingerprint, and is then kept.
    require(!existing || existing->values() == SQLiteValues{path.value(), fingerprint}, invalidRecord);
    // A recording that exists already keeps its title and date.
    db.run("INSERT OR IGNORE INTO recordings(id,title,created_at,capture_status) VALUES(?,?,?,?)",
           {import.id, import.title, import.createdAt, import.captureKind});
    if (!existing)
        db.run(
            "INSERT INTO audio_assets(recording_id,relative_path,sample_rate,channels,frames,byte_count,fingerprint) "
            "VALUES(?,?,?,?,?,?,?)",
            {import.id, path.value(), metadata.sampleRate(), metadata.channelCount(), metadata.frameCount(), bytes,
             fingerprint});
    if (import.captureKind)
        bindLiveJobs(db, import.id, import.asset);
}

void bindLiveJobs(SQLiteDatabase& db, const Uuid& id, const LibraryAsset& asset) {
    const Blob binding{encodeJson(RealtimeSourceBinding{id, asset.fingerprint, asset.metadata})};
    // In commitImport a binding of 1025 bytes fails the whole commit.
    require(binding.bytes.size() <= maximumBindingBytes, RealtimeError::messageTooLarge);
    // Bound jobs are passed over, so repeating the call raises no revision twice.
    db.run("UPDATE realtime_jobs SET binding=?,revision=revision+1 WHERE session_id=? AND binding IS NULL",
           {binding, id});
}

} // namespace orvane
