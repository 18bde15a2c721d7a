#pragma once

#include "core/capture/SourceArchiveManifest.h"
#include "local/capture/CaptureFiles.h"

namespace orvane {
class DatabaseQueue;
}

// The files of archives that keep their sources apart. Nothing is removed without the capture's lock, and no audio
// without the capture's mark; the journal goes last, so that an interrupted removal can be completed.
namespace orvane::SourceArchiveFiles {

LibraryPath stagingPath(const SourceArchiveChunk& chunk);
LibraryPath sealedPath(const SourceArchiveChunk& chunk);
LibraryPath pagePath(const Uuid& page);
// A finished track, before and after the library takes it.
LibraryPath finalPath(const Uuid& session, SourceTrackKind kind);
LibraryPath committedPath(const Uuid& session, SourceTrackKind kind);

// A new file, marked as the file `path.id()` of the capture. A failure leaves none, but a death may leave it empty and
// unmarked.
FileDescriptor createOwned(const SafeLibraryPaths& paths, const LibraryPath& path, const Uuid& session);
// The same, where a file that an earlier run of the capture left at `path`, marked as that file or empty, is its own:
// it is removed first. Any other file there is refused.
FileDescriptor recreateOwned(const SafeLibraryPaths& paths, const LibraryPath& path, const Uuid& session);
// Removes the file `artifact` of the capture at `path`, if there is one, or an empty file there that may be one which
// createOwned() left.
void removeOwnedOrEmpty(const SafeLibraryPaths& paths, const LibraryPath& path, const Uuid& session,
                        const Uuid& artifact);
void removeChunk(const SafeLibraryPaths& paths, const Uuid& session, const SourceArchiveChunk& chunk);

struct OwnedFile {
    LibraryPath path;
    std::int64_t bytes = 0;
};

// The chunks and finished tracks that carry the mark of the capture `id`.
std::vector<OwnedFile> rawFiles(const SafeLibraryPaths& paths, const Uuid& id);
// False while a recorder, a recovery or a cleanup holds the archive.
bool isIdle(const SafeLibraryPaths& paths, const Uuid& id);
// Throws the archive away with its pages, if there is one, and the finished tracks that a stopped commit moved into
// the library without a row that owns them. Fails with storeUnavailable unless it is idle.
void discard(const SafeLibraryPaths& paths, DatabaseQueue& database, const Uuid& id);
// Removes the pages of archives that are gone and not locked. It never fails.
void removeOrphanedPages(const SafeLibraryPaths& paths);

} // namespace orvane::SourceArchiveFiles
