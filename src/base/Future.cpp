#include "base/Future.h"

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

} // namespace orvane::detail
