#pragma once

#include "core/capture/CaptureFormat.h"
#include "local/library/SafeLibraryPaths.h"

namespace orvane {

// A chunk of a running capture that is on the disk and will not be written again: a CAF file.
struct SealedCaptureChunk {
    Uuid session;
    std::string title;
    CaptureFormat format;
    // The frames of the recording before this chunk.
    std::int64_t start = 0;
    std::int64_t frames = 0;
    std::string fingerprint;
    SafeLibraryPaths paths;
    LibraryPath path;
    LibraryFileStamp stamp;

    // Fails with changedAudio unless the file is as it was sealed, and with missingAudio once the capture is saved.
    FileDescriptor open() const {
        auto file = paths.readHandle(path);
        require(paths.findStamp(file) == stamp, LocalLibraryError::changedAudio);
        return file;
    }
};

// Called on the recorder's thread, so it must only hand the chunk over. It may be empty.
using SealedChunkHandler = std::function<void(const SealedCaptureChunk&)>;

} // namespace orvane
