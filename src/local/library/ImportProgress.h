#pragma once

#include "base/Enum.h"

#include <cstdint>
#include <functional>

namespace orvane {

// The fault points of an import, in the order in which it reaches them.
ORVANE_ENUM(ImportFault, afterJournal, afterFirstChunk, afterCopy, afterStaging, afterValidation, afterMove,
            beforeReadyCommit, afterReadyCommit);

struct ImportProgress {
    std::int64_t copiedBytes = 0;
    std::int64_t totalBytes = 0;

    double fraction() const {
        return totalBytes < 1 ? 0 : std::min(static_cast<double>(copiedBytes) / static_cast<double>(totalBytes), 1.0);
    }

    bool operator==(const ImportProgress&) const = default;
};

// Called on the thread that copies. It may be empty.
using ImportProgressHandler = std::function<void(ImportProgress)>;
// Called on the thread that imports with how far an import has come, from 0 to 1: its copy, and then for a file from
// elsewhere the decode of all of it. It may be empty.
using ImportFractionHandler = std::function<void(double)>;

} // namespace orvane
