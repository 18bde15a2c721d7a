#pragma once

#include "local/capture/CaptureLibrary.h"

namespace orvane {

// An archive of separate sources that recovery has left in the library.
struct CaptureRemnant {
    Uuid id;
    // Of its journal, in whole seconds.
    Date modified;
    std::int64_t bytes = 0;
    // Of the recording that was made from it, if there is one.
    std::optional<std::string> savedTitle;

    bool operator==(const CaptureRemnant&) const = default;
};

// Newest first, without the archives that are in use or whose recording is being deleted.
std::vector<CaptureRemnant> captureRemnants(const CaptureLibrary& library);
// Stops at the first failure, which is storeUnavailable for an archive that is in use. Recordings stay.
void discardCaptureRemnants(const CaptureLibrary& library, std::span<const Uuid> ids);

} // namespace orvane
