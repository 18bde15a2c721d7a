#pragma once

#include "base/Clock.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace orvane {

// The pending calls of a Clock, in the order of their deadlines and then of their arrival. Thread-safe.
class TimerQueue : public std::enable_shared_from_this<TimerQueue> {
public:
    ScopeExit add(Instant deadline, Work work);
    std::optional<Instant> nextDeadline() const;
    std::size_t size() const;
    // Makes every call whose deadline is at or before `now`.
    void fire(Instant now);

private:
    using Calls = std::map<std::pair<Instant, std::uint64_t>, Work>;

    Calls::node_type takeDue(Instant now);

    mutable std::mutex mutex_;
    Calls calls_;
    std::uint64_t nextId_ = 0;
};

} // namespace orvane
