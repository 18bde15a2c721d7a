#pragma once

#include "core/capture/CaptureSnapshot.h"

#include <exception>
#include <string>

// What the user is told about a capture.
namespace orvane {

// Where a recording cannot begin because no sound server answers, which the microphone and the system audio need.
inline constexpr std::string_view noSoundServerNotice = "声音服务不可用，未开始录音";
// What the window and the recording's page say of a recording saved as possibly incomplete.
inline constexpr std::string_view incompleteCaptureNotice = "录音可能不完整，已保存可用音频。";

std::string_view sourceLabel(CaptureSourceMode mode);
std::string_view statusLabel(CaptureStatus status);
std::optional<std::string> interruptionLabel(const CaptureSnapshot& snapshot);
std::optional<std::string> spaceNotice(const CaptureSnapshot& snapshot);
// While the disk lags behind the recording.
std::optional<std::string> archiveNotice(const CaptureSnapshot& snapshot);
// Also tells of a sound server that has gone, which takes the microphone with it.
std::optional<std::string> microphoneNotice(const CaptureSnapshot& snapshot);
// Both in seconds.
std::string quietNotice(double quiet, double remaining);
// Where the library did not take the title given to a capture that was saved.
std::string renameAfterSaveFailure(const std::exception& error);

} // namespace orvane
