#pragma once

#include "base/Clock.h"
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

// Runs `work` on a thread of its own that nobody joins, and counts it until `work` returns.
void startLeftThread(Work work);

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

// What the caller of runUnlessHeld() gets when its work did not end soon after it was cancelled: the work waits still,
// for a folder or a program that does not answer. It counts as cancelled.
class LeftWaiting : public Cancelled {
public:
    const char* what() const noexcept override { return "cancelled while waiting on what does not answer"; }
};

bool isLeftWaiting(const std::exception& error);

// How long a cancelled call may take to end before its caller goes on without it.
inline constexpr Duration cancelPatience = std::chrono::seconds(1);
// How long a launch waits on a folder, which may lie on a mount that does not answer, before it goes on without it.
inline constexpr Duration folderPatience = std::chrono::seconds(5);

// Like runOnOwnThread(), for a call that may wait without end on a folder or a program that never answers. Cancelling
// the caller asks `function` to stop, through a token of its own. Where it has not ended `patience` later, the caller
// goes on with LeftWaiting, and the thread ends by itself once what it waits on answers, its result dropped. So
// `function` owns all it touches, and undoes what it began when it sees its stop.
template <class Function>
Task<detail::WorkResult<Function>> runUnlessHeld(Function function, Duration patience = cancelPatience) {
    using Result = detail::WorkResult<Function>;
    const Future<Result> done;
    std::stop_source own;
    detail::startLeftThread([function = std::move(function), stop = own.get_token(), done]() mutable {
        done.settle(outcomeOf([&] { return detail::callWithStop(function, stop); }));
    });
    try {
        co_return co_await done.cancellable();
    } catch (const Cancelled&) {
    }
    own.request_stop();
    if (!co_await shielded(done.settlesWithin(patience)))
        throw LeftWaiting();
    co_return co_await done;
}

// Calls `function` on a thread of its own and waits for it at most `limit`: nothing where it has not returned by then,
// and its thread is left to end by itself. For a blocking caller with no loop, such as a launch; `function` owns all
// it touches.
template <class Function>
std::optional<std::invoke_result_t<Function&>> callWithin(Duration limit, Function function) {
    using Result = std::invoke_result_t<Function&>;
    const Future<Result> done;
    detail::startLeftThread([function = std::move(function), done]() mutable { done.settle(outcomeOf(function)); });
    if (!done.settledWithin(limit))
        return std::nullopt;
    return done.get();
}

// The threads left by runUnlessHeld() and callWithin() that have not ended. A process that ends need not wait for them.
int threadsLeftWaiting();

} // namespace orvane
