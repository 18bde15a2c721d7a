#include "base/Job.h"

#include "base/Log.h"

namespace orvane {

namespace {

// The coroutine at the root of a job. It frees itself, and counts as running until it has.
struct Root {
    struct promise_type {
        Root get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const {}
        void unhandled_exception() const { std::terminate(); }

        ScopeExit enrolment;
        TaskContext context;
    };

    std::coroutine_handle<promise_type> handle;
};

Root root(Task<> task) {
    auto owned = std::move(task); // A local is destroyed before the promise, a parameter after it.
    co_await std::move(owned);
}

Task<> logFailure(Task<> task) {
    const auto outcome = co_await attempt(std::move(task));
    if (!outcome && !isCancelled(exceptionOf(outcome.error())))
        logError("tasks", "a job failed: {}", exceptionOf(outcome.error()).what());
}

} // namespace

void detail::launch(const ExecutorPtr& executor, const std::stop_source& stop, Task<> task) {
    const auto handle = root(std::move(task)).handle;
    handle.promise().enrolment = executor->enrol(stop);
    handle.promise().context = {executor, stop.get_token()};
    executor->post(handle);
}

Job<> spawnLogged(const ExecutorPtr& executor, Task<> task) {
    return spawn(executor, logFailure(std::move(task)));
}

} // namespace orvane
