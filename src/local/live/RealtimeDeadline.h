#pragma once

#include "base/Job.h"
#include "core/live/RealtimeError.h"

#include <functional>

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
Task<> rejectAfterRunning(Duration limit, std::function<Duration()> waitedForProcessor, Future<T> first) {
    auto& clock = (co_await CurrentContext()).executor->clock();
    // The wait is subtracted as a whole, not step by step, because the system adds a wait only once it has ended.
    const auto waitedBefore = waitedForProcessor();
    Duration ran{};
    for (auto counted = Duration{}; counted < limit; counted = ran - (waitedForProcessor() - waitedBefore)) {
        const auto before = clock.now();
        co_await sleepFor(std::min(runningStep, limit - counted));
        ran += std::min(clock.now() - before, longestRunningStep);
    }
    first.reject(std::make_exception_ptr(Error(RealtimeError::timedOut)));
}

} // namespace detail

// Like realtimeDeadline(), but `limit` counts only the time in which the work could run: not while this program was
// stopped or the machine slept, nor the time that `waitedForProcessor()` says the work has so far spent waiting for
// a processor on a busy machine. Work that runs, or that waits for anything else, is counted, so work that hangs still
// runs out of time. `waitedForProcessor` is called on the caller's executor.
template <class T>
Task<T> realtimeRunningDeadline(Duration limit, Task<T> operation, std::function<Duration()> waitedForProcessor) {
    const auto executor = (co_await CurrentContext()).executor;
    const Future<T> first;
    const auto job = spawn(executor, detail::deliver(std::move(operation), first));
    const auto timer = spawn(executor, detail::rejectAfterRunning(limit, std::move(waitedForProcessor), first));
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
