/*
 * Names the files of a capture's source archive, creates them with an owner mark and removes them
 * by it. The mark holds the session and the id in the file's path, so creation and removal must
 * agree on both. Discarding a capture runs under its lease and goes from the audio files to the
 * journal and then to the journal's pages, which count as orphaned only once the journal is gone.
 */
#include "local/capture/SourceArchiveFiles.h"

#include "base/Json.h"
#include "base/Log.h"
#include "base/ScopeExit.h"
#include "local/capture/LiveCaptureEncoding.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane::SourceArchiveFiles {

namespace {

// Only a row makes a committed track a recording's.
bool isOwnedByARow(DatabaseQueue& database, const LibraryPath& path) {
    return database.read([&](SQLiteDatabase& db) {
        return db.exists("SELECT 1 FROM audio_assets WHERE relative_path=?1 "
                         "UNION ALL SELECT 1 FROM capture_source_assets WHERE relative_path=?1",
                         {path.value()});
    });
}

// A commit moves the tracks one by one before it writes the rows, so one that stopped leaves them in the library's
// audio, where recovery would have taken them up.
void removeUncommittedTracks(const SafeLibraryPaths& paths, DatabaseQueue& database, const Uuid& id) {
    for (const auto kind : allCases<SourceTrackKind>()) {
        const auto path = committedPath(id, kind);
        // A track that a row refers to stays, even while the capture's other tracks are removed.
        if (!paths.hasEntry(path) || isOwnedByARow(database, path))
            continue;
        // A file at this path without this capture's mark is left in place.
        if (FileOwnerAttribute::sourceOwner.matches(paths.readHandle(path), id, path.id().string()))
            paths.removeSourceOwned(path, id, path.id());
    }
}

} // namespace

LibraryPath stagingPath(const SourceArchiveChunk& chunk) {
    return {LibraryFolder::SourceStaging, chunk.id, "caf"};
}

LibraryPath sealedPath(const SourceArchiveChunk& chunk) {
    return {LibraryFolder::SourceChunks, chunk.id, "caf"};
}

LibraryPath pagePath(const Uuid& page) {
    return {LibraryFolder::SourceJournalPages, page, "json"};
}

LibraryPath finalPath(const Uuid& session, SourceTrackKind kind) {
    // The primary track's final file is named by the session itself, the others by an id derived
    // from session and kind.
    if (kind == SourceTrackKind::primary)
        return captureFinalPath(session);
    return {LibraryFolder::SourceFinals, trackArtifactID(session, kind), "m4a"};
}

LibraryPath committedPath(const Uuid& session, SourceTrackKind kind) {
    return {LibraryFolder::Audio, trackArtifactID(session, kind), "m4a"};
}

FileDescriptor createOwned(const SafeLibraryPaths& paths, const LibraryPath& path, const Uuid& session) {
    auto file = paths.create(path, true);
    // If marking throws, the new file is removed again, so that no file without an owner is left
    // at the path.
    ScopeExit discard([&] { bestEffort("capture", [&] { paths.removeCreated(path, file); }); });
    FileOwnerAttribute::sourceOwner.mark(file, session, path.id().string());
    discard.dismiss();
    return file;
}

FileDescriptor recreateOwned(const SafeLibraryPaths& paths, const LibraryPath& path, const Uuid& session) {
    removeOwnedOrEmpty(paths, path, session, path.id());
    return createOwned(paths, path, session);
}

// The process may have died between creating the file and marking it.
void removeOwnedOrEmpty(const SafeLibraryPaths& paths, const LibraryPath& path, const Uuid& session,
                        const Uuid& artifact) {
    if (paths.hasEntry(path)) {
        // An empty file may have no mark yet, so its size decides. One with content has to pass
        // the ownership removal below.
        if (const auto file = paths.readHandle(path); file.size() == 0)
            return paths.removeCreated(path, file);
    }
    paths.removeSourceOwned(path, session, artifact);
}

void removeChunk(const SafeLibraryPaths& paths, const Uuid& session, const SourceArchiveChunk& chunk) {
    paths.removeSourceOwned(sealedPath(chunk), session, chunk.id);
    // Only a chunk with no frames counted may have an empty, unmarked staging file. Once frames
    // are counted, the mark alone decides.
    if (chunk.frames == 0)
        removeOwnedOrEmpty(paths, stagingPath(chunk), session, chunk.id);
    else
        paths.removeSourceOwned(stagingPath(chunk), session, chunk.id);
}

std::vector<OwnedFile> rawFiles(const SafeLibraryPaths& paths, const Uuid& id) {
    using enum LibraryFolder;
    std::vector<OwnedFile> files;
    for (const auto folder : {SourceStaging, SourceChunks, SourceFinals, CaptureFinals}) {
        for (const auto& path : listCaptureFiles(paths, folder)) {
            // A file that cannot be opened is passed over, and the listing goes on with the next.
            const auto file = outcomeOf([&] { return paths.readHandle(path); });
            if (file && FileOwnerAttribute::sourceOwner.matches(*file, id, path.id().string()))
                files.push_back({path, paths.findStamp(*file).value_or(LibraryFileStamp()).bytes});
        }
    }
    return files;
}

// The answer holds only for this moment, as a lease may be taken right after it. discard()
// therefore takes the lease itself.
bool isIdle(const SafeLibraryPaths& paths, const Uuid& id) {
    return !paths.hasEntry(sourceJournalPath(id)) || !paths.isLeased(captureLockPath(id));
}

void discard(const SafeLibraryPaths& paths, DatabaseQueue& database, const Uuid& id) {
    // Without a journal nothing is touched, so a repeated call after a complete discard returns
    // here.
    if (!paths.hasEntry(sourceJournalPath(id)))
        return;
    auto lease = paths.lease(captureLockPath(id));
    require(lease.has_value(), LocalLibraryError::storeUnavailable);
    for (const auto& file : rawFiles(paths, id))
        paths.removeSourceOwned(file.path, id, file.path.id());
    removeUncommittedTracks(paths, database, id);
    for (const auto kind : allCases<SourceTrackKind>())
        LiveCaptureEncoding::discardOrphan(paths, id, trackArtifactID(id, kind));
    // The journal goes after the audio files: if a removal before it throws, the journal is still
    // there and a later call can start over.
    paths.remove(sourceJournalPath(id));
    // Given back first, because removeOrphanedPages takes the same lease for each page of this
    // session and keeps the page when it gets none.
    lease.reset();
    removeOrphanedPages(paths);
}

void removeOrphanedPages(const SafeLibraryPaths& paths) {
    const auto removeIfOrphaned = [&](const LibraryPath& page) {
        const auto bytes = paths.readHandle(page).readAll(SourceArchivePage::maximumBytes);
        const auto session = decodeJson<SourceArchivePageBody>(bytes).session;
        // The journal is looked for with the lease in hand. A page stays while its session is
        // leased elsewhere or still has a journal.
        if (const auto lease = paths.lease(captureLockPath(session));
            lease && !paths.hasEntry(sourceJournalPath(session)))
            paths.remove(page);
    };
    // The inner guard keeps one unreadable page from ending the sweep, and the outer one covers
    // the listing itself.
    bestEffort("capture", [&] {
        for (const auto& page : listCaptureFiles(paths, LibraryFolder::SourceJournalPages))
            bestEffort("capture", [&] { removeIfOrphaned(page); });
    });
}

} // namespace orvane::SourceArchiveFiles
