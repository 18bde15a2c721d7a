/*
 * Settles the archives that a crash left in a library. Single-track archives go first and archives
 * of separate sources second, and settleEach takes both kinds through their settling function one
 * archive at a time. Each archive is first checked for a recording already committed under its id;
 * without one, it is discarded if empty, or else finished and committed. Cleanup comes last, so a
 * failure before it leaves the archive for the next run. Both passes add to one report.
 */
#include "local/capture/CaptureRecovery.h"

#include "base/Log.h"
#include "local/capture/CaptureWriter.h"
#include "local/capture/SourceCaptureCommit.h"
#include "local/capture/SourceCaptureWriter.h"
#include "local/library/DeletionRecovery.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

namespace {

// Has `settle` deal with each archive of one kind. It counts what it recovers, and throws for what it cannot.
template <class Writer>
void settleEach(CaptureScan<Writer> scan, CaptureRecoveryReport& report, const std::stop_token& stop, auto settle) {
    report.active += scan.active;
    report.unresolved += scan.unresolved;
    for (auto& writer : scan.writers) {
        if (!bestEffort("capture", [&] { settle(writer); }))
            ++report.unresolved;
        // Leaves the loop by throwing, so a cancelled run gives no report, though the archives
        // settled before it stay settled.
        throwIfCancelled(stop);
    }
}

// Whether a recording was made.
bool settleSingleTrack(CaptureLibrary& library, CaptureWriter& writer, const std::stop_token& stop) {
    const auto& manifest = writer.manifest();
    // A crash between the commit and the cleanup leaves both the recording and its archive. When
    // the recording's audio is not intact this throws, which keeps the archive and counts it as
    // unresolved.
    const bool wasCommitted = library.committedCapture(manifest.id(), stop).has_value();
    if (!wasCommitted) {
        if (writer.discardIfEmpty())
            return false;
        // Must come before the commit, which imports the file that this leaves at
        // captureFinalPath. The `true` marks the manifest partial.
        writer.prepareFinal(true, stop);
        library.commitCapture(manifest.id(), manifest.title(), CaptureSaveKind::recovered, manifest.createdAt(), stop);
    }
    writer.cleanupPlan().run();
    return !wasCommitted;
}

void verifyCommitted(const CaptureLibrary& library, const SourceCaptureWriter& writer, const std::stop_token& stop) {
    const auto& id = writer.manifest().id;
    const auto stored = library.sourceCapture(id);
    const auto fingerprint = library.database().read([&](SQLiteDatabase& db) {
        return db.value<std::string>("SELECT fingerprint FROM audio_assets WHERE recording_id=?", {id});
    });
    // A throw here or below keeps the caller from the cleanup, so the raw sources stay while the
    // saved recording cannot be matched to them.
    require(stored && fingerprint, LocalLibraryError::changedAudio);
    writer.verifyCommitted(*stored, *fingerprint);
    library.validateSourceAssets(*stored, id, stop);
}

void settleSources(const CaptureLibrary& library, SourceCaptureWriter& writer, CaptureRecoveryReport& report,
                   const std::stop_token& stop) {
    const auto& manifest = writer.manifest();
    if (library.committedCapture(manifest.id, stop)) {
        verifyCommitted(library, writer, stop);
    } else if (writer.discardIfEmpty()) {
        return;
    } else {
        commitSourceCapture(library, writer.prepareRecovery(stop), CaptureSaveKind::recovered, stop);
        ++report.recovered;
    }
    if (!manifest.unmapped)
        writer.cleanupPlan().run();
    // One archive can count twice: with unmapped audio and no recording yet, it adds 1 to
    // recovered and 1 to unresolved. It is also kept, so a later run that finds it committed adds
    // 1 to unresolved alone.
    if (manifest.unmapped || manifest.hasUnresolvedInput())
        ++report.unresolved;
}

} // namespace

CaptureRecoveryReport recoverCaptures(CaptureLibrary& library, const std::stop_token& stop) {
    CaptureRecoveryReport report;
    settleEach(CaptureWriter::scan(library.paths()), report, stop, [&](CaptureWriter& writer) {
        if (settleSingleTrack(library, writer, stop))
            ++report.recovered;
    });
    // Without this set, an archive whose recording the deletion has already removed would look
    // uncommitted and be made into a recording again.
    const auto deleting = RecordingDeletion::pending(library.database());
    settleEach(SourceCaptureWriter::scan(library.paths()), report, stop, [&](SourceCaptureWriter& writer) {
        if (!deleting.contains(writer.manifest().id))
            settleSources(library, writer, report, stop);
    });
    // A death while a journal was being written leaves the file that was to replace it. Only while no capture writes.
    if (report.active == 0) {
        for (const auto folder :
             {LibraryFolder::CaptureJournals, LibraryFolder::SourceJournals, LibraryFolder::SourceJournalPages})
            bestEffort("capture", [&] { library.paths().removeInterruptedWrites(folder); });
    }
    return report;
}

} // namespace orvane
