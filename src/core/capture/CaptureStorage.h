#pragma once

#include "core/capture/CaptureFormat.h"

#include <cmath>
#include <cstddef>

// What the two kinds of capture archive have in common.
namespace orvane {

ORVANE_ENUM(CaptureStorageError, noClosedAudio, corruptJournal, encoding, resourceLimit);

// The fault points of recording and saving, in the order in which they are reached.
ORVANE_ENUM(CaptureFault, afterJournal, beforeJournalFlush, afterChunkCreate, afterChunkWrite, afterChunkFinish,
            afterChunkClose, afterChunkMove, afterCheckpoint, afterEncoding, beforeLibraryCommit, afterLibraryCommit,
            beforeCleanup);

// Twelve hours of one track.
inline constexpr std::size_t maximumCaptureChunks = 21'600;
inline constexpr std::size_t maximumCaptureJournalBytes = 8'388'608;

// The frames of a full chunk: two seconds, which is the most that a crash can cost.
inline std::int64_t captureChunkLength(const CaptureFormat& format) {
    return static_cast<std::int64_t>(std::ceil(2 * format.sampleRate()));
}

} // namespace orvane
