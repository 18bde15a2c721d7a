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

namespace detail {

// The steps in which a running limit is counted, and the most that one step may add: a longer step is a span in
// which this program was stopped, or the machine slept.
inline constexpr Duration runningStep = 100ms;
inline constexpr Duration longestRunningStep = 500ms;

template <class T>
Task<> rejectAfterRunning(Duration limit, Future<T> first) {
    auto& clock = (co_await CurrentContext()).executor->clock();
    for (Duration counted{}; counted < limit;) {
        const auto before = clock.now();
        co_await sleepFor(std::min(runningStep, limit - counted));
        counted += std::min(clock.now() - before, longestRunningStep);
    }
    first.reject(std::make_exception_ptr(Error(RealtimeError::timedOut)));
}

} // namespace detail

// Like realtimeDeadline(), but `limit` counts only the time in which this program ran. Work on this machine can run
// only then: a program that was stopped, or a machine that slept, has not kept it waiting.
template <class T>
Task<T> realtimeRunningDeadline(Duration limit, Task<T> operation) {
    const auto executor = (co_await CurrentContext()).executor;
    const Future<T> first;
    const auto job = spawn(executor, detail::deliver(std::move(operation), first));
    const auto timer = spawn(executor, detail::rejectAfterRunning(limit, first));
    const ScopeExit abandon([&] {
        job.cancel();
        timer.cancel();
    });
    co_return co_await first.cancellable();
}

// Waits for `job` to end, but no longer than `limit`, also when the caller is cancelled.
template <class T>
Task<> realtimeReap(Job<T> job, Duration limit) {
    [[maybe_unused]] const auto ended = co_await shielded(attempt(realtimeDeadline(limit, job.join())));
}

} // namespace orvane
