#pragma once

#include "core/capture/CapturePacket.h"
#include "core/capture/CaptureSourceSelection.h"

namespace orvane {

// A block of one source's audio, and when it was heard.
struct SourceCapturePacket {
    CaptureSourceRole role;
    Uuid epoch;
    // Of the first frame, in nanoseconds.
    std::int64_t hostStart;
    CapturePacket audio;
};

} // namespace orvane
