/*
 * Lists the source archives still in the library, with their raw size and any saved title, and
 * discards chosen ones. The listing goes by the journals, so files without one do not appear. An
 * archive may come into use after it was listed, so discarding can still fail for an id that the
 * list gave.
 */
#include "local/capture/CaptureRemnants.h"

#include "local/capture/SourceArchiveFiles.h"
#include "local/library/DeletionRecovery.h"
#include "platform/database/DatabaseQueue.h"

#include <algorithm>

namespace orvane {

std::vector<CaptureRemnant> captureRemnants(const CaptureLibrary& library) {
    const auto& paths = library.paths();
    const auto deleting = RecordingDeletion::pending(library.database());
    std::vector<CaptureRemnant> remnants;
    for (const auto& journal : listCaptureFiles(paths, LibraryFolder::SourceJournals)) {
        const auto& id = journal.id();
        if (deleting.contains(id) || !SourceArchiveFiles::isIdle(paths, id))
            continue;
        // Not a stamp, which an empty journal lacks: that archive too must be shown to be discarded.
        CaptureRemnant remnant{id, {static_cast<double>(paths.readHandle(journal).status().st_mtim.tv_sec)}};
        // Stays empty when no recording has this id, which marks an archive whose audio was never
        // saved.
        remnant.savedTitle = library.database().read(
            [&](SQLiteDatabase& db) { return db.value<std::string>("SELECT title FROM recordings WHERE id=?", {id}); });
        for (const auto& file : SourceArchiveFiles::rawFiles(paths, id))
            remnant.bytes += file.bytes;
        remnants.push_back(std::move(remnant));
    }
    // Times are whole seconds, so ties can occur; the stable sort keeps those in the order of the
    // journal listing.
    std::ranges::stable_sort(remnants, [](const auto& a, const auto& b) { return a.modified > b.modified; });
    return remnants;
}

void discardCaptureRemnants(const CaptureLibrary& library, std::span<const Uuid> ids) {
    // If the second of three ids fails, the first archive is already gone and the third is
    // untouched.
    for (const auto& id : ids)
        SourceArchiveFiles::discard(library.paths(), library.database(), id);
}

} // namespace orvane
