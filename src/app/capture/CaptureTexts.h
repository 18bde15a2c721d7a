#pragma once

#include "core/capture/CaptureSnapshot.h"

// What the user is told about a capture.
namespace orvane {

std::string_view sourceLabel(CaptureSourceMode mode);
std::string_view statusLabel(CaptureStatus status);
std::optional<std::string> interruptionLabel(const CaptureSnapshot& snapshot);
std::optional<std::string> spaceNotice(const CaptureSnapshot& snapshot);
// Also tells of a sound server that has gone, which takes the microphone with it.
std::optional<std::string> microphoneNotice(const CaptureSnapshot& snapshot);
// Both in seconds.
std::string quietNotice(double quiet, double remaining);

} // namespace orvane
