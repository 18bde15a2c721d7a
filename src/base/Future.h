#pragma once

#include "base/Clock.h"
#include "base/Task.h"

#include <memory>
#include <mutex>
#include <vector>

namespace orvane {

namespace detail {

// The part of a Future's state that does not depend on its value.
class FutureState {
public:
    bool isSettled() const;
    // Calls `work` when the state is settled; at once if it is.
    void whenSettled(Work work);
    void wait();
    // Says whether the state settled within `limit`.
    bool waitFor(Duration limit);

protected:
    // Runs `store` and wakes the waiters, unless the state is settled already.
    bool settle(Work store);

private:
    mutable std::recursive_mutex mutex_;
    bool settled_ = false;
    std::vector<Work> waiters_;
};

// Returns when `state` is settled, or throws Cancelled if the job is cancelled first.
Task<> settledOrCancelled(std::shared_ptr<FutureState> state);

// Says whether `state` settled within `limit` of the executor's clock. Deaf to cancellation.
Task<bool> settledWithin(std::shared_ptr<FutureState> state, Duration limit);

} // namespace detail

// A result that arrives once, from any thread. Copies share it; the first to settle it wins.
//
// Any number of coroutines may await it, also after it has settled. They resume in order, each through its own
// executor's queue, and get a copy of the value; a value that cannot be copied serves one waiter. A plain
// `co_await` waits even when the waiter is cancelled.
template <class T = void>
class Future {
public:
    // Each says whether it was the one that settled the future.
    template <class... Args>
    bool resolve(Args&&... args) const {
        return settle(Outcome<T>(std::in_place, std::forward<Args>(args)...));
    }
    bool reject(std::exception_ptr error) const { return settle(std::unexpected(std::move(error))); }
    bool settle(Outcome<T> outcome) const { return std::shared_ptr(state_)->store(std::move(outcome)); }

    bool isSettled() const { return state_->isSettled(); }

    // Waits like `co_await`, but gives up with Cancelled when the waiter is cancelled first.
    Task<T> cancellable() const { return cancellableWait(state_); }

    // Waits at most `limit` of the executor's clock, whether or not the waiter is cancelled, and says whether the
    // future settled meanwhile.
    Task<bool> settlesWithin(Duration limit) const { return detail::settledWithin(state_, limit); }
    // Blocks the calling thread for at most `limit`, and says whether the future settled meanwhile. Like get(), never
    // for an executor.
    bool settledWithin(Duration limit) const { return state_->waitFor(limit); }

    // Blocks the calling thread. For plain threads and tests, never for an executor.
    T get() const {
        state_->wait();
        return state_->take();
    }

    auto operator co_await() const { return Awaiter{{}, state_}; }

private:
    struct State : detail::FutureState {
        bool store(Outcome<T> result) {
            return settle([&] { outcome.emplace(std::move(result)); });
        }
        T take() {
            if constexpr (std::is_void_v<T> || std::is_copy_constructible_v<T>)
                return unwrap(*outcome);
            else
                return *outcome ? std::move(**outcome) : unwrap(Outcome<T>(std::unexpect, outcome->error()));
        }

        std::optional<Outcome<T>> outcome;
    };

    struct Awaiter : std::suspend_always {
        template <class Promise>
        void await_suspend(std::coroutine_handle<Promise> waiter) const {
            state->whenSettled([waiter, executor = waiter.promise().context.executor] { executor->post(waiter); });
        }
        T await_resume() const { return state->take(); }

        std::shared_ptr<State> state;
    };

    static Task<T> cancellableWait(std::shared_ptr<State> state) {
        co_await detail::settledOrCancelled(state);
        co_return state->take();
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace orvane
