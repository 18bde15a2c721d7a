#pragma once

#include "base/Clock.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace orvane {

// Says when the next packet of live audio may go to a service: never ahead of real time, and a backlog no faster
// than the catch-up rate. Ask, wait until the answer, and then record the start.
class RealtimeSendPacer {
public:
    static constexpr double defaultCatchUpRate = 1.25;

    explicit RealtimeSendPacer(double catchUpRate = defaultCatchUpRate) : catchUpRate_(std::max(1.0, catchUpRate)) {}

    // Never before `now`.
    Instant earliestStart(Instant now) const;
    // `backlogFrames` were waiting when the packet left, its own among them.
    void recordStart(Instant at, std::int64_t frames, std::int64_t backlogFrames);
    // For a packet that was handed on without asking.
    void recordUnpaced(std::int64_t frames);

private:
    double catchUpRate_;
    // When the next packet is due in real time. The first paced packet sets it.
    std::optional<Instant> due_;
    std::optional<Instant> catchUpLimit_;
};

} // namespace orvane
