#pragma once

#include "base/Error.h"

#include <cerrno>

namespace orvane {

ORVANE_ENUM(AudioFailure, audit, disabled, denied, unavailable, invalid, range, stale, sessionRequired, sessionMismatch,
            inactive);

// What an agent is told: a stable code, and a sentence.
std::string_view audioFailureCode(AudioFailure failure);
std::string_view audioFailureMessage(AudioFailure failure);
// In place of the case's message where the shared directory's disk had no room for the clip or the access log: with
// how many more bytes to free, where that is known.
std::string audioWithoutRoomMessage(std::int64_t wanted = 0);
// In its place where the shared directory is on a file system mounted read-only, where nothing can be logged.
inline constexpr std::string_view audioReadOnlyMessage = "共享目录只读，无法记录或提供音频。";
// In its place where a clip of `clipBytes` would not fit even if the user freed all that they could.
std::string clipBeyondDiskMessage(std::int64_t clipBytes);

// AudioFailure::unavailable as ENOSPC, where it is known how many more free bytes the read wanted.
class AudioWithoutRoom : public SystemFailure<AudioFailure> {
public:
    // `beyondDisk` is the clip's size where no room that the user could free would hold it, and 0 where some would.
    explicit AudioWithoutRoom(std::int64_t wanted, std::int64_t beyondDisk = 0)
        : SystemFailure(AudioFailure::unavailable, ENOSPC), wanted_(wanted), beyondDisk_(beyondDisk) {}

    std::int64_t wanted() const { return wanted_; }
    std::int64_t beyondDisk() const { return beyondDisk_; }

private:
    std::int64_t wanted_;
    std::int64_t beyondDisk_;
};

} // namespace orvane
