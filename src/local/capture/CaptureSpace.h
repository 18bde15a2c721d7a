#pragma once

#include "base/Clock.h"
#include "platform/files/FileDescriptor.h"

namespace orvane {

// Keeps a recording from filling the disk, so that there is always room to save it.
// Free space that cannot be read never refuses or stops one.
struct CaptureSpace {
    static constexpr std::int64_t reserve = 1'000'000'000;
    static constexpr std::int64_t startMinimum = 2'000'000'000;

    struct Status {
        // Whole minutes; present when fewer than 30 are left.
        std::optional<int> remainingMinutes;
        // The reserve is reached, and recording must stop.
        bool exhausted = false;

        bool operator==(const Status&) const = default;
    };

    // The free bytes now. Any thread may call.
    std::function<std::optional<std::int64_t>()> available;
    // How often a recorder looks.
    Duration interval = 5s;

    // Watches the file system that holds `folder`.
    static CaptureSpace volume(Path folder);
    static Status status(std::optional<std::int64_t> available, double bytesPerSecond);
    bool allowsStart() const { return available().value_or(startMinimum) >= startMinimum; }
};

} // namespace orvane
