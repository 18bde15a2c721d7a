#include "support/base/RunLimit.h"

#include "support/base/ProcessorWaits.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace orvane::test {

namespace {

using namespace std::chrono_literals;

void watch(const std::stop_token& stop, const std::string& name, std::chrono::seconds limit) {
    RunningTime time;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, stop, 1s, [&] { return stop.stop_requested(); })) {
        if (time.passed(limit)) {
            std::fprintf(stderr,
                         "%s ran longer than %lld s of the time in which it could run, or %lld s of the clock\n",
                         name.c_str(), static_cast<long long>(limit.count()),
                         static_cast<long long>(RunningTime::clockTimesLimit * limit.count()));
            std::fflush(stderr);
            std::abort();
        }
    }
}

class EachTest final : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo& test) override {
        limit_.emplace(std::string(test.test_suite_name()) + "." + test.name(), 300s);
    }
    void OnTestEnd(const testing::TestInfo&) override { limit_.reset(); }

private:
    std::optional<RunLimit> limit_;
};

} // namespace

RunLimit::RunLimit(std::string name, std::chrono::seconds limit)
    : watcher_([name = std::move(name), limit](const std::stop_token& stop) { watch(stop, name, limit); }) {}

void limitEachTestsRun() {
    // The listeners own what is appended, for as long as the program runs.
    testing::UnitTest::GetInstance()->listeners().Append(new EachTest);
}

} // namespace orvane::test
