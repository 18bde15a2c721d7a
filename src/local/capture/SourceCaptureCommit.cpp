/*
 * Turns the finished tracks of one capture into one recording: the files move to their committed
 * paths first, then a single database write inserts the rows. If the recording already exists, the
 * call only compares it with the prepared capture and returns it. If an earlier call stopped
 * between moves, the same steps run again, and each track is picked up wherever its file now lies.
 * Both paths derive from the capture's id and the track's kind, so a repeated call arrives at the
 * same names.
 */
#include "local/capture/SourceCaptureCommit.h"

#include "base/Json.h"
#include "core/library/RecordingTitle.h"
#include "local/capture/SourceArchiveFiles.h"
#include "local/library/ImportCommit.h"
#include "local/library/RecordingRows.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

namespace {

using enum LocalLibraryError;

// An asset without a role is the mix, which is the primary track.
SourceTrackKind kindOf(const SourceAudioAsset& asset) {
    return asset.role ? trackOf(*asset.role) : SourceTrackKind::primary;
}

// Accepts only the path that the capture's id and the track's kind lead to. commitSourceCapture()
// maps every asset through here before it moves one, so a foreign path fails while the files are
// still untouched.
SourceAudioAsset asCommitted(SourceAudioAsset asset, const Uuid& id) {
    require(asset.path == SourceArchiveFiles::finalPath(id, kindOf(asset)), unsafePath);
    asset.path = SourceArchiveFiles::committedPath(id, kindOf(asset));
    return asset;
}

// A file that an interrupted commit has moved is checked where it is.
void moveTrack(const SafeLibraryPaths& paths, const Uuid& id, const SourceAudioAsset& asset,
               const std::stop_token& stop) {
    const auto target = asCommitted(asset, id).path;
    const auto path = paths.hasEntry(target) ? target : asset.path;
    paths.validateSourceOwner(path, id, target.id());
    const auto file = paths.measureAudio(path, stop);
    require(file.metadata == asset.metadata && file.fingerprint == asset.fingerprint &&
                file.stamp.bytes == asset.byteCount,
            changedAudio);
    if (path != target)
        paths.move(path, target);
    else
        // The flush after the move may be what failed.
        paths.syncMove(asset.path, target);
    // A file that was exchanged between the measuring above and the move has another stamp, and
    // fails here before a row can name it.
    require(paths.captureStamp(target).equalsAfterMove(file.stamp), changedAudio);
}

void insertRows(SQLiteDatabase& db, const LocalRecording& recording, const SourceAudioAsset& mix,
                const StoredSourceCapture& stored, const Blob& payload) {
    const auto& id = recording.id;
    // Appends six values to the keys: one key makes the seven columns of audio_assets, two keys
    // the eight of capture_source_assets. Those inserts name no columns, so the order here has to
    // match both tables.
    const auto withAudio = [](SQLiteValues keys, const SourceAudioAsset& asset) {
        keys.insert(keys.end(), {asset.path.value(), asset.metadata.sampleRate(), asset.metadata.channelCount(),
                                 asset.metadata.frameCount(), asset.byteCount, asset.fingerprint});
        return keys;
    };
    db.run("INSERT INTO recordings(id,title,created_at,capture_status) VALUES(?,?,?,?)",
           {id, recording.title, recording.createdAt, recording.captureKind});
    db.run("INSERT INTO audio_assets VALUES(?,?,?,?,?,?,?)", withAudio({id}, mix));
    db.run("INSERT INTO capture_source_groups VALUES(?,?)", {id, payload});
    for (const auto& source : stored.sources)
        db.run("INSERT INTO capture_source_assets VALUES(?,?,?,?,?,?,?,?)", withAudio({id, source.role}, source));
    bindLiveJobs(db, id, {mix.path, mix.metadata, mix.fingerprint, mix.byteCount});
}

} // namespace

LocalRecording commitSourceCapture(const CaptureLibrary& library, const PreparedSourceCapture& prepared,
                                   CaptureSaveKind kind, const std::stop_token& stop) {
    const auto& id = prepared.id;
    const auto& paths = library.paths();
    prepared.validate(kind);
    const auto mix = asCommitted(prepared.primary, id);
    StoredSourceCapture stored{prepared.timeline};
    for (const auto& source : prepared.sources)
        stored.sources.push_back(asCommitted(source, id));
    stored.validate(id);

    // `stored` already carries the committed paths, so it can be compared directly with what the
    // library returns. This branch ends the call before any file is moved.
    if (auto recording = library.committedCapture(id, stop)) {
        require(library.sourceCapture(id) == stored, changedAudio);
        const auto asset = library.database().read([&](SQLiteDatabase& db) { return RecordingRows::asset(db, id); });
        require(asset.fingerprint == mix.fingerprint, changedAudio);
        library.validateSourceAssets(stored, id, stop);
        return std::move(*recording);
    }

    const RecordingTitle title(prepared.title);
    const Blob payload{encodeJson(stored)};
    // The size is checked ahead of the first move, so a refused payload leaves the files where
    // this call found them.
    require(payload.bytes.size() <= StoredSourceCapture::maximumBytes, SourceCaptureError::resourceLimit);
    for (const auto& source : prepared.sources) {
        moveTrack(paths, id, source, stop);
        paths.faults().reach(SourceCommitFault::afterSourceMove);
    }
    moveTrack(paths, id, prepared.primary, stop);
    paths.faults().reach(SourceCommitFault::afterPrimaryMove);

    const LocalRecording recording{.id = id,
                                   .title = title.value(),
                                   .createdAt = prepared.createdAt,
                                   .metadata = mix.metadata,
                                   .availability = AudioAvailability::available,
                                   .captureKind = kind,
                                   .fileExtension = mix.path.extension()};
    paths.faults().reach(SourceCommitFault::beforeTransaction);
    // The rows come last, so that they never name a file that has yet to move. An interruption
    // before this point leaves moved files without rows, and moveTrack() finds them at their
    // target next time.
    library.database().write([&](SQLiteDatabase& db) { insertRows(db, recording, mix, stored, payload); });
    paths.faults().reach(SourceCommitFault::afterTransaction);
    return recording;
}

} // namespace orvane
