#include "support/platform/ProcessHoldUp.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace orvane::test {

namespace {

// The longest time in which a thread of this process did not run, while it lives: it looks at the clock every
// millisecond, from when the watch was made, however late its thread first runs on a busy machine.
class HoldUpWatch {
public:
    // Once the thread has looked at the clock again after the hold-up, which it may do after the caller.
    ProcessStop longest() {
        thread_.request_stop();
        thread_.join();
        return {longest_, wentOnAt_};
    }

private:
    // Written by the thread alone until it has been joined.
    Duration longest_{};
    Instant wentOnAt_{};
    const std::shared_ptr<Clock> clock_ = systemClock();
    const Instant since_ = clock_->now();
    std::jthread thread_{[this](const std::stop_token& stop) {
        for (auto last = since_; !stop.stop_requested();) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = clock_->now();
            if (now - last > longest_) {
                longest_ = now - last;
                wentOnAt_ = now;
            }
            last = now;
        }
    }};
};

} // namespace

Duration stopThisProcessFor(std::chrono::seconds pause) {
    return stopThisProcessWith(fmt::format("sleep 0.5; kill -STOP {{0}}; sleep {}; kill -CONT {{0}}", pause.count()));
}

Duration stopThisProcessWith(const std::string& script) {
    return stopThisProcessAndSeeWith(script).length;
}

ProcessStop stopThisProcessAndSeeWith(const std::string& script) {
    HoldUpWatch watch;
    EXPECT_EQ(std::system(fmt::format("/bin/sh -c '{}'", fmt::format(fmt::runtime(script), getpid())).c_str()), 0);
    return watch.longest();
}

} // namespace orvane::test
