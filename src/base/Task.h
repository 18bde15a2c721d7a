#pragma once

#include "base/Error.h"
#include "base/Executor.h"

#include <coroutine>
#include <exception>
#include <expected>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

// Coroutines. Cancellation is cooperative: a coroutine always runs to its end, and its frame is never destroyed
// under it. Take parameters by value, and never make a capturing lambda a coroutine.
namespace orvane {

// A value, or the exception that took its place.
template <class T = void>
using Outcome = std::expected<T, std::exception_ptr>;

// The value of `outcome`, or its exception thrown.
template <class T>
T unwrap(Outcome<T> outcome) {
    if (!outcome)
        std::rethrow_exception(outcome.error());
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome);
}

// Calls `function` and keeps what it returns or throws.
template <class Function>
Outcome<std::invoke_result_t<Function&>> outcomeOf(Function&& function) noexcept {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Function&>>) {
            function();
            return {};
        } else {
            return function();
        }
    } catch (...) {
        return std::unexpected(std::current_exception());
    }
}

// What a coroutine inherits from the one that awaits it.
struct TaskContext {
    ExecutorPtr executor;
    std::stop_token stop;
};

namespace detail {

template <class T>
struct TaskResult {
    std::optional<Outcome<T>> outcome;
    void return_value(T value) { outcome.emplace(std::in_place, std::move(value)); }
};

template <>
struct TaskResult<void> {
    std::optional<Outcome<>> outcome;
    void return_void() { outcome.emplace(); }
};

} // namespace detail

// A coroutine that starts when it is awaited or spawned, on its awaiter's executor and with its stop token.
template <class T = void>
class [[nodiscard]] Task {
public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct promise_type : detail::TaskResult<T> {
        struct ReturnToAwaiter : std::suspend_always {
            std::coroutine_handle<> await_suspend(Handle self) const noexcept { return self.promise().awaiter; }
        };

        Task get_return_object() { return Task(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        ReturnToAwaiter final_suspend() const noexcept { return {}; }
        void unhandled_exception() { this->outcome.emplace(std::unexpect, std::current_exception()); }

        TaskContext context;
        std::coroutine_handle<> awaiter;
        std::optional<std::stop_token> ownStop;
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Task& operator=(Task other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~Task() {
        if (handle_)
            handle_.destroy();
    }

    // The same task, obeying `stop` instead of its awaiter's token.
    Task withStopToken(std::stop_token stop) && {
        handle_.promise().ownStop = std::move(stop);
        return std::move(*this);
    }

    bool await_ready() const noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> awaiter) noexcept {
        auto& promise = handle_.promise();
        const TaskContext& inherited = awaiter.promise().context;
        promise.context = {inherited.executor, promise.ownStop.value_or(inherited.stop)};
        promise.awaiter = awaiter;
        return handle_;
    }
    T await_resume() { return unwrap(std::move(*handle_.promise().outcome)); }

private:
    explicit Task(Handle handle) : handle_(handle) {}

    Handle handle_;
};

// `co_await CurrentContext()` gives the running coroutine's executor and stop token without suspending it.
class CurrentContext : public std::suspend_always {
public:
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> self) noexcept {
        context_ = &self.promise().context;
        return false;
    }
    TaskContext await_resume() const { return *context_; }

private:
    const TaskContext* context_ = nullptr;
};

Task<std::stop_token> currentStopToken();
// The time on the running executor's clock.
Task<Instant> currentTime();
// Throws Cancelled when the running job has been cancelled.
Task<> checkCancelled();
// Lets everything that is queued on the executor run first.
Task<> yieldTurn();
// Both throw Cancelled as soon as the job is cancelled.
Task<> sleepFor(Duration duration);
Task<> sleepUntil(Instant deadline);

// Runs `task` deaf to cancellation: for the steps that settle a cancelled job.
template <class T>
Task<T> shielded(Task<T> task) {
    return std::move(task).withStopToken({});
}

// Keeps what `task` returns or throws. A catch block cannot await, so a failure path that must await starts here.
template <class T>
Task<Outcome<T>> attempt(Task<T> task) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return Outcome<T>();
        } else {
            co_return Outcome<T>(std::in_place, co_await std::move(task));
        }
    } catch (...) {
        co_return Outcome<T>(std::unexpect, std::current_exception());
    }
}

} // namespace orvane
