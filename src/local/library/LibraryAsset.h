#pragma once

#include "core/library/AudioMetadata.h"
#include "core/library/LibraryPath.h"

namespace orvane {

// The audio file of a recording, as the database describes it.
struct LibraryAsset {
    LibraryPath path;
    AudioMetadata metadata;
    std::string fingerprint;
    std::int64_t bytes = 0;

    bool operator==(const LibraryAsset&) const = default;
};

} // namespace orvane
