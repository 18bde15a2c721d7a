#include "base/Future.h"

#include "base/Job.h"
#include "base/ScopeExit.h"

#include <future>

namespace orvane::detail {

bool FutureState::isSettled() const {
    const std::scoped_lock lock(mutex_);
    return settled_;
}

void FutureState::whenSettled(Work work) {
    const std::scoped_lock lock(mutex_);
    if (settled_)
        work();
    else
        waiters_.push_back(std::move(work));
}

void FutureState::wait() {
    std::promise<void> settled;
    const auto signal = settled.get_future();
    whenSettled([settled = std::move(settled)]() mutable { settled.set_value(); });
    signal.wait();
}

bool FutureState::waitFor(Duration limit) {
    auto settled = std::make_shared<std::promise<void>>();
    const auto signal = settled->get_future();
    whenSettled([settled] { settled->set_value(); });
    return signal.wait_for(limit) == std::future_status::ready;
}

bool FutureState::settle(Work store) {
    std::vector<Work> waiters; // Destroyed after the lock is released: one may hold the last use of an executor.
    const std::scoped_lock lock(mutex_);
    if (settled_)
        return false;
    store();
    settled_ = true;
    // Waiters only queue work. Calling them under the lock keeps a late waiter behind the earlier ones.
    waiters.swap(waiters_);
    for (auto& waiter : waiters)
        waiter();
    return true;
}

Task<> settledOrCancelled(std::shared_ptr<FutureState> state) {
    const Future<> first;
    state->whenSettled([first] { first.resolve(); });
    const auto stop = co_await currentStopToken();
    const std::stop_callback onStop(stop, [first] { first.reject(std::make_exception_ptr(Cancelled())); });
    co_await first;
}

namespace {

// Also when the sleep is cancelled, as when its executor is drained.
Task<> resolveLate(Future<bool> first, Duration limit) {
    const ScopeExit late([first] { first.resolve(false); });
    co_await sleepFor(limit);
}

} // namespace

Task<bool> settledWithin(std::shared_ptr<FutureState> state, Duration limit) {
    const Future<bool> first;
    state->whenSettled([first] { first.resolve(true); });
    const auto context = co_await CurrentContext();
    const auto late = spawn(context.executor, resolveLate(first, limit));
    const bool settled = co_await first;
    late.cancel();
    co_return settled;
}

} // namespace orvane::detail
