/*
 * Gives a coroutine its inherited stop token and clock, and builds yielding and sleeping on
 * Futures that the executor's clock or the coroutine itself resolves.
 */
#include "base/Task.h"

#include "base/Future.h"

namespace orvane {

Task<std::stop_token> currentStopToken() {
    co_return (co_await CurrentContext()).stop;
}

Task<Instant> currentTime() {
    co_return (co_await CurrentContext()).executor->clock().now();
}

Task<> checkCancelled() {
    throwIfCancelled(co_await currentStopToken());
}

Task<> yieldTurn() {
    const Future<> turn;
    turn.resolve();
    co_await turn;
}

Task<> sleepFor(Duration duration) {
    // A Task starts only when awaited, so the duration counts from then, not from the call.
    co_await sleepUntil(co_await currentTime() + duration);
}

Task<> sleepUntil(Instant deadline) {
    const auto context = co_await CurrentContext();
    throwIfCancelled(context.stop);
    const Future<> due;
    const auto timer = context.executor->clock().callAt(deadline, [due] { due.resolve(); });
    co_await due.cancellable();
    // The token may have been stopped while the coroutine was suspended.
    throwIfCancelled(context.stop);
}

} // namespace orvane
