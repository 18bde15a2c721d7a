#pragma once

#include "base/Future.h"
#include "base/Task.h"

#include <stop_token>

namespace orvane {

// The handle of a spawned task; await it as a Future. Dropping it leaves the job running. A default one stands for
// no job: it is not running, cancelling it does nothing, and it must not be awaited unless T is void.
template <class T = void>
class Job {
public:
    Job() {
        if constexpr (std::is_void_v<T>)
            result_.resolve();
    }
    Job(Future<T> result, std::stop_source stop) : result_(std::move(result)), stop_(std::move(stop)) {}

    // Asks the job to stop. Any thread may call.
    void cancel() const { std::stop_source(stop_).request_stop(); }
    bool isCancelled() const { return stop_.stop_requested(); }
    bool isRunning() const { return stop_.stop_possible() && !result_.isSettled(); }
    // Whether this handle came from spawn().
    explicit operator bool() const { return stop_.stop_possible(); }

    const Future<T>& result() const { return result_; }
    auto operator co_await() const { return result_.operator co_await(); }

    // Waits for the end, whatever it is.
    Task<> join() const { return ignoreResult(result_); }

private:
    static Task<> ignoreResult(Future<T> result) {
        try {
            co_await result;
        } catch (...) {
        }
    }

    Future<T> result_;
    std::stop_source stop_{std::nostopstate};
};

namespace detail {

// Runs `task`, which must not throw, on a later turn of `executor`.
void launch(const ExecutorPtr& executor, const std::stop_source& stop, Task<> task);

template <class T>
Task<> deliver(Task<T> task, Future<T> result) {
    auto outcome = co_await attempt(std::move(task));
    result.settle(std::move(outcome));
}

} // namespace detail

// Starts `task` on a later turn of `executor`, so that the caller can store the handle first.
// A job that is cancelled before that turn still runs, with its token already stopped.
template <class T>
Job<T> spawn(const ExecutorPtr& executor, Task<T> task) {
    const Future<T> result;
    const std::stop_source stop;
    detail::launch(executor, stop, detail::deliver(std::move(task), result));
    return Job<T>(result, stop);
}

// Like spawn(), for a job that nobody will await: a failure other than Cancelled goes to the log.
Job<> spawnLogged(const ExecutorPtr& executor, Task<> task);

// Runs `task` on `executor` and comes back with its result. Cancelling the caller cancels the task.
template <class T>
Task<T> runOn(ExecutorPtr executor, Task<T> task) {
    const auto stop = co_await currentStopToken();
    const Future<T> result;
    std::stop_source inner;
    const std::stop_callback forward(stop, [&] { inner.request_stop(); });
    detail::launch(executor, inner, detail::deliver(std::move(task), result));
    co_return co_await result;
}

} // namespace orvane
