#pragma once

#include "base/Uuid.h"

#include <string>

namespace orvane {

// A stretch of a saved file, in seconds, to which the library has resolved a live sentence or a summary's quote.
struct RealtimeSeekRange {
    Uuid mapID;
    Uuid recordingID;
    // Of the file that the times hold for.
    std::string fingerprint;
    double start = 0;
    double end = 0;

    bool operator==(const RealtimeSeekRange&) const = default;
};

} // namespace orvane
