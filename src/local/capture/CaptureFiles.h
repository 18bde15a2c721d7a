#pragma once

#include "base/Log.h"
#include "core/capture/CaptureFormat.h"
#include "local/library/SafeLibraryPaths.h"

// The files that both kinds of capture archive use.
namespace orvane {

// Whoever holds the lease of this file owns the capture's archive.
LibraryPath captureLockPath(const Uuid& id);
LibraryPath captureJournalPath(const Uuid& id);
LibraryPath sourceJournalPath(const Uuid& id);
// The recording's own track before the library takes it.
LibraryPath captureFinalPath(const Uuid& id);

// The files of `folder` that have a name of ours, in the order of their names.
std::vector<LibraryPath> listCaptureFiles(const SafeLibraryPaths& paths, LibraryFolder folder);

// Whether either kind of archive has used the id, which no new archive may use again.
bool isCaptureIDUsed(const SafeLibraryPaths& paths, const Uuid& id);
// The lock for a new single-track archive. Fails with CaptureStorageError: resourceLimit while another holder has it,
// and corruptJournal when the id is used.
FileDescriptor leaseNewCapture(const SafeLibraryPaths& paths, const Uuid& id);

// Completes the chunk at `path` that was still being written when the process ended, so that it reads as a closed one;
// it may have been finished already, before the journal had its frames.
// `place` is told how many whole frames it holds, up to a chunk's length, and gives how many of them to keep. Gives
// the frames kept: 0 when there is no file. Fails with CaptureStorageError::corruptJournal for a file that is no such
// chunk, which stays as it was.
std::int64_t completeUnfinishedChunk(const SafeLibraryPaths& paths, const LibraryPath& path,
                                     const CaptureFormat& format,
                                     const std::function<std::int64_t(std::int64_t)>& place);

// Reads a whole chunk file and gives its stamp and fingerprint.
// Fails with CaptureStorageError::corruptJournal unless it is there and holds `frames` of `format`.
MeasuredAudio measureChunk(const SafeLibraryPaths& paths, const LibraryPath& path, const CaptureFormat& format,
                           std::int64_t frames);

// What a look through a folder of journals found.
template <class Writer>
struct CaptureScan {
    // In the order of their names. Each holds its archive's lock.
    std::vector<Writer> writers;
    // Archives that are still being recorded, here or by another process.
    int active = 0;
    // Journals that cannot be used. Their files are left as they are.
    int unresolved = 0;
};

// Has `reopen` make a writer of each journal of `folder` whose lock is free, from its path and that lock.
template <class Writer>
CaptureScan<Writer> scanArchives(const SafeLibraryPaths& paths, LibraryFolder folder, const auto& reopen) {
    CaptureScan<Writer> found;
    for (const auto& journal : listCaptureFiles(paths, folder)) {
        const bool isUsable = bestEffort("capture", [&] {
            if (auto lease = paths.lease(captureLockPath(journal.id())))
                found.writers.push_back(reopen(journal, std::move(*lease)));
            else
                ++found.active;
        });
        if (!isUsable)
            ++found.unresolved;
    }
    return found;
}

} // namespace orvane
