#pragma once

#include "base/Error.h"

namespace orvane {

ORVANE_ENUM(AudioFailure, audit, disabled, denied, unavailable, invalid, range, stale, sessionRequired, sessionMismatch,
            inactive);

// What an agent is told: a stable code, and a sentence.
std::string_view audioFailureCode(AudioFailure failure);
std::string_view audioFailureMessage(AudioFailure failure);
// In place of the case's message where the shared directory's disk had no room for the clip or the access log.
inline constexpr std::string_view audioWithoutRoomMessage =
    "共享目录所在的磁盘空间不足，无法记录或提供音频。请让用户释放该磁盘的空间后再试。";

} // namespace orvane
