#pragma once

#include "base/Job.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace orvane {

// Waits, within a time limit, for a known number of files that another program has promised, and reports once
// those that came. Use it on its executor only.
class MemoPromiseCollector {
public:
    // It may destroy the collector. With nothing expected it is called from the constructor.
    using OnFinish = std::function<void(std::vector<std::filesystem::path> files, bool timedOut)>;

    MemoPromiseCollector(const ExecutorPtr& executor, int expected, Duration timeout, OnFinish onFinish);
    MemoPromiseCollector(const MemoPromiseCollector&) = delete;
    MemoPromiseCollector& operator=(const MemoPromiseCollector&) = delete;
    ~MemoPromiseCollector() { cancel(); }

    // Nothing stands for a delivery that failed.
    void deliver(std::optional<std::filesystem::path> file);
    // Ends without a report.
    void cancel();
    bool finished() const { return !onFinish_; }

private:
    static Task<> finishWhenLate(MemoPromiseCollector* collector, Duration timeout);
    void finish(bool timedOut);

    int remaining_;
    std::vector<std::filesystem::path> files_;
    OnFinish onFinish_;
    Job<> timer_;
};

} // namespace orvane
