#include "platform/process/ThreadPriority.h"
#include "support/base/Testing.h"

#include <pthread.h>
#include <sched.h>

#include <future>
#include <latch>
#include <thread>

namespace orvane::test {
namespace {

Duration processorTimeOfThisThread() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

void runOnlyOn(int processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0);
}

// A thread that gives way, on a processor that a thread of normal priority keeps busy, waits for it far longer than it
// runs, and another thread reads how long.
TEST(ProcessorWait, IsHowLongAThreadThatGivesWayWaitedForABusyProcessor) {
    const int processor = sched_getcpu();
    std::atomic<bool> done = false;
    std::jthread busy([&] {
        runOnlyOn(processor);
        while (!done) {
        }
    });
    std::promise<std::pair<ProcessorWait, Duration>> ran;
    std::latch read(1);
    std::jthread starved([&] {
        runOnlyOn(processor);
        giveWayOnThisThread();
        const auto wait = ProcessorWait::ofThisThread();
        const auto began = processorTimeOfThisThread();
        while (processorTimeOfThisThread() - began < 50ms) {
        }
        ran.set_value({wait, processorTimeOfThisThread() - began});
        read.wait();
    });
    const auto [wait, time] = ran.get_future().get();
    const auto waited = wait.total();
    read.count_down();
    done = true;

    EXPECT_GT(waited, 2 * time);
    EXPECT_EQ(ProcessorWait().total(), 0s);
}

} // namespace
} // namespace orvane::test
