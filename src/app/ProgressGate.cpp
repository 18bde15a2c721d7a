/*
 * Turns fractions reported by working threads into whole percents and posts a changed one to the
 * executor, where a weak reference drops what arrives after the gate has gone.
 */
#include "app/ProgressGate.h"

#include <algorithm>

namespace orvane {

ProgressGate::ProgressGate(ExecutorPtr executor, std::function<void(double)> publish)
    : executor_(std::move(executor)), publish_(std::make_shared<std::function<void(double)>>(std::move(publish))) {}

void ProgressGate::report(double fraction) {
    // 0.519 gives 51. NaN fails the comparison and gives 0, so it never reaches the cast.
    const int percent = fraction > 0 ? static_cast<int>(std::min(fraction, 1.0) * 100) : 0;
    if (lastPercent_.exchange(percent) == percent)
        return;
    executor_->post([receiver = std::weak_ptr(publish_), percent] {
        if (const auto publish = receiver.lock())
            (*publish)(percent / 100.0);
    });
}

} // namespace orvane
