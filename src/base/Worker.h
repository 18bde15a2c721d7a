#pragma once

#include "base/Future.h"
#include "base/Task.h"

#include <concepts>
#include <memory>
#include <string>

namespace orvane {

namespace detail {

template <class Function>
auto callWithStop(Function& function, const std::stop_token& stop) {
    if constexpr (std::invocable<Function&, std::stop_token>)
        return function(stop);
    else
        return function();
}

template <class Function>
using WorkResult = decltype(callWithStop(std::declval<Function&>(), std::stop_token()));

} // namespace detail

// A thread that runs blocking work first in, first out. It starts with the first work.
class Worker {
public:
    explicit Worker(std::string name = "worker");
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Finishes the work that is queued, and waits for that unless it is the worker's own thread that calls.
    ~Worker();

    // Calls `function()`, or `function(stop)` with the caller's token, and comes back with what it returns or
    // throws. It always runs to its end and always delivers, also when the caller has been cancelled, so it may
    // refer to the awaiting coroutine's locals.
    template <class Function>
    Task<detail::WorkResult<Function>> run(Function function) {
        const auto stop = co_await currentStopToken();
        std::optional<Outcome<detail::WorkResult<Function>>> outcome;
        const Future<> done;
        post([&, done] {
            outcome.emplace(outcomeOf([&] { return detail::callWithStop(function, stop); }));
            done.resolve();
        });
        co_await done;
        co_return unwrap(std::move(*outcome));
    }

    // Queues `work`, which must not throw. Any thread may call.
    void post(Work work);

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
};

// Like Worker::run() on a thread of its own: for a call that may last minutes and must keep no other waiting.
template <class Function>
Task<detail::WorkResult<Function>> runOnOwnThread(Function function) {
    Worker worker;
    co_return co_await worker.run(std::move(function));
}

} // namespace orvane
