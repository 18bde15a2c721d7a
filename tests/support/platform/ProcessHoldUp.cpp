#include "support/platform/ProcessHoldUp.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace orvane::test {

namespace {

// The longest time in which a thread of this process did not run, while it lives: it looks at the clock every
// millisecond, from when the watch was made, however late its thread first runs on a busy machine.
class HoldUpWatch {
public:
    // Once the thread has looked at the clock again after the hold-up, which it may do after the caller.
    Duration longest() {
        thread_.request_stop();
        thread_.join();
        return Duration(longest_.load());
    }

private:
    std::atomic<Duration::rep> longest_{0};
    const std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
    std::jthread thread_{[this](const std::stop_token& stop) {
        for (auto last = since_; !stop.stop_requested();) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = std::chrono::steady_clock::now();
            longest_ = std::max(longest_.load(), Duration(now - std::exchange(last, now)).count());
        }
    }};
};

} // namespace

Duration stopThisProcessFor(std::chrono::seconds pause) {
    return stopThisProcessWith(fmt::format("sleep 0.5; kill -STOP {{0}}; sleep {}; kill -CONT {{0}}", pause.count()));
}

Duration stopThisProcessWith(const std::string& script) {
    HoldUpWatch watch;
    EXPECT_EQ(std::system(fmt::format("/bin/sh -c '{}'", fmt::format(fmt::runtime(script), getpid())).c_str()), 0);
    return watch.longest();
}

} // namespace orvane::test
