#include "local/capture/CaptureRecovery.h"

#include "base/Log.h"
#include "local/capture/CaptureWriter.h"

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
        throwIfCancelled(stop);
    }
}

// Whether a recording was made.
bool settleSingleTrack(CaptureLibrary& library, CaptureWriter& writer, const std::stop_token& stop) {
    const auto& manifest = writer.manifest();
    const bool wasCommitted = library.committedCapture(manifest.id(), stop).has_value();
    if (!wasCommitted) {
        if (writer.discardIfEmpty())
            return false;
        writer.prepareFinal(true, stop);
        library.commitCapture(manifest.id(), manifest.title(), CaptureSaveKind::recovered, stop);
    }
    writer.cleanupPlan().run();
    return !wasCommitted;
}

} // namespace

CaptureRecoveryReport recoverCaptures(CaptureLibrary& library, const std::stop_token& stop) {
    CaptureRecoveryReport report;
    settleEach(CaptureWriter::scan(library.paths()), report, stop, [&](CaptureWriter& writer) {
        if (settleSingleTrack(library, writer, stop))
            ++report.recovered;
    });
    return report;
}

} // namespace orvane
