#pragma once

#include "base/ScopeExit.h"

#include <chrono>
#include <functional>
#include <memory>

namespace orvane {

using namespace std::chrono_literals;

using Duration = std::chrono::nanoseconds;
// A reading of a Clock: the time since that clock's own origin.
using Instant = Duration;
using Work = std::move_only_function<void()>;

constexpr double toSeconds(Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

constexpr Duration fromSeconds(double seconds) {
    return std::chrono::round<Duration>(std::chrono::duration<double>(seconds));
}

// The time that sleeps and deadlines run on. It never goes back. Any thread may call.
class Clock {
public:
    virtual ~Clock() = default;

    virtual Instant now() const = 0;

    // Calls `work` once `deadline` has come, on a thread of the clock's choosing, so `work` only hands over.
    // Dropping the result withdraws the call, unless it is already under way.
    virtual ScopeExit callAt(Instant deadline, Work work) = 0;
};

// Real time. It goes on counting while the machine is suspended.
std::shared_ptr<Clock> systemClock();

} // namespace orvane
