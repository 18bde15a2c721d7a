/*
 * Stamps the committed files on the calling thread and again on the worker, and deletes the
 * archive only if both sets are equal.
 */
#include "local/capture/CaptureCleanup.h"

#include "base/Log.h"
#include "base/Worker.h"
#include "core/capture/CaptureStorage.h"

namespace orvane {

namespace {

// Empty unless every file can be stamped.
std::vector<LibraryFileStamp> assetStamps(const CaptureCleanup& cleanup) {
    const auto stamps = outcomeOf([&] {
        std::vector<LibraryFileStamp> result;
        for (const auto& id : cleanup.assets)
            result.push_back(cleanup.paths.captureStamp(LibraryPath(LibraryFolder::Audio, id, "m4a")));
        return result;
    });
    return stamps.value_or(std::vector<LibraryFileStamp>());
}

} // namespace

void CaptureCleanup::schedule(Worker& queue) && {
    auto stamps = assetStamps(*this);
    // An empty list means no assets or a failed stamping. It has to be ruled out first, as two
    // failed attempts would compare equal.
    queue.post([cleanup = std::move(*this), stamps = std::move(stamps)] {
        if (stamps.empty() || assetStamps(cleanup) != stamps || !bestEffort("capture", [&] { cleanup.run(); }))
            logError("capture", "Capture cleanup deferred to library recovery");
    });
}

void CaptureCleanup::run() const {
    // An exception from either check leaves the archive untouched, so both come before remove().
    paths.faults().reach(CaptureFault::beforeCleanup);
    paths.validateRootIdentity();
    remove();
}

} // namespace orvane
