/*
 * Keeps pending calls in a map sorted by deadline and then by a rising id, guarded by one mutex;
 * fire() takes them out one at a time.
 */
#include "base/TimerQueue.h"

namespace orvane {

ScopeExit TimerQueue::add(Instant deadline, Work work) {
    const std::scoped_lock lock(mutex_);
    const Calls::key_type key{deadline, nextId_++};
    calls_.emplace(key, std::move(work));
    // The guard shares ownership of the queue, so it can run late. Once the call has fired,
    // extract() finds nothing and does nothing.
    return ScopeExit([self = shared_from_this(), key] {
        Calls::node_type withdrawn; // Destroyed after the lock is released: it may own other timers.
        const std::scoped_lock withdrawLock(self->mutex_);
        withdrawn = self->calls_.extract(key);
    });
}

std::optional<Instant> TimerQueue::nextDeadline() const {
    const std::scoped_lock lock(mutex_);
    return calls_.empty() ? std::nullopt : std::optional(calls_.begin()->first.first);
}

std::size_t TimerQueue::size() const {
    const std::scoped_lock lock(mutex_);
    return calls_.size();
}

void TimerQueue::fire(Instant now) {
    // The lock is free while a call runs, so the call may itself add or withdraw timers.
    while (auto call = takeDue(now))
        call.mapped()();
}

TimerQueue::Calls::node_type TimerQueue::takeDue(Instant now) {
    const std::scoped_lock lock(mutex_);
    return calls_.empty() || calls_.begin()->first.first > now ? Calls::node_type() : calls_.extract(calls_.begin());
}

} // namespace orvane
