#pragma once

#include "base/Job.h"
#include "core/live/RealtimeError.h"

namespace orvane {

// Gives the outcome of `operation`, unless `limit` passes first (RealtimeError::timedOut) or the caller is cancelled.
// An operation that has lost is cancelled and never waited for, so it must own what it touches. It runs as a job of
// the caller's executor, whose clock measures the limit.
template <class T>
Task<T> realtimeDeadline(Duration limit, Task<T> operation) {
    const auto executor = (co_await CurrentContext()).executor;
    const Future<T> first;
    const auto job = spawn(executor, detail::deliver(std::move(operation), first));
    const ScopeExit abandon([&] { job.cancel(); });
    auto& clock = executor->clock();
    const auto timer = clock.callAt(clock.now() + limit,
                                    [first] { first.reject(std::make_exception_ptr(Error(RealtimeError::timedOut))); });
    co_return co_await first.cancellable();
}

// Waits for `job` to end, but no longer than `limit`, also when the caller is cancelled.
template <class T>
Task<> realtimeReap(Job<T> job, Duration limit) {
    [[maybe_unused]] const auto ended = co_await shielded(attempt(realtimeDeadline(limit, job.join())));
}

} // namespace orvane
