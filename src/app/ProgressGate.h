#pragma once

#include "base/Executor.h"

#include <atomic>
#include <functional>
#include <memory>

namespace orvane {

// Carries the progress of work on another thread to an executor, once for each whole percent.
// Keep it in the coroutine that awaits the work: nothing is published after it has gone.
class ProgressGate {
public:
    ProgressGate(ExecutorPtr executor, std::function<void(double)> publish);

    // Any thread may call. `fraction` is clamped to 0...1.
    void report(double fraction);

private:
    const ExecutorPtr executor_;
    const std::shared_ptr<std::function<void(double)>> publish_;
    std::atomic<int> lastPercent_ = -1;
};

} // namespace orvane
