#pragma once

#include "core/capture/CaptureSourceSelection.h"
#include "platform/sound/SoundDevices.h"

namespace orvane {

// What the user has picked for a capture with system audio.
struct SourceCaptureTarget {
    CaptureSourceSelection selection;
    // Absent for the whole system.
    std::optional<SoundApplication> application;
};

} // namespace orvane
