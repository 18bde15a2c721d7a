/*
 * Sets a count of promised files against a timer started on the given executor. Whichever ends
 * first reaches finish(), and an empty onFinish_ marks the collector as done for both.
 */
#include "local/library/MemoPromiseCollector.h"

namespace orvane {

MemoPromiseCollector::MemoPromiseCollector(const ExecutorPtr& executor, int expected, Duration timeout,
                                           OnFinish onFinish)
    : remaining_(expected), onFinish_(std::move(onFinish)) {
    if (remaining_ > 0)
        timer_ = spawnLogged(executor, finishWhenLate(this, timeout));
    else
        finish(false);
}

void MemoPromiseCollector::deliver(std::optional<std::filesystem::path> file) {
    // Files that come after the report or a cancel are dropped.
    if (finished())
        return;
    if (file)
        files_.push_back(std::move(*file));
    if (--remaining_ == 0)
        finish(false);
}

void MemoPromiseCollector::cancel() {
    onFinish_ = nullptr;
    timer_.cancel();
}

Task<> MemoPromiseCollector::finishWhenLate(MemoPromiseCollector* collector, Duration timeout) {
    co_await sleepFor(timeout);
    co_await checkCancelled(); // A collector that has gone has cancelled this.
    collector->finish(true);
}

void MemoPromiseCollector::finish(bool timedOut) {
    // The callback may destroy the collector, so it is moved to a local and no member is touched
    // after the call.
    const auto report = std::move(onFinish_);
    cancel();
    report(std::move(files_), timedOut);
}

} // namespace orvane
