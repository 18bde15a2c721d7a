#include "platform/process/ChildProcess.h"
#include "platform/process/ThreadPriority.h"
#include "support/base/BusyProcessor.h"
#include "support/base/ProcessorWaits.h"
#include "support/base/RunLimit.h"
#include "support/base/Testing.h"

#include <fmt/core.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace orvane::test {
namespace {

Duration processorTimeOfThisThread() {
    return processorTime(CLOCK_THREAD_CPUTIME_ID);
}

// A thread that gives way, on a processor that a thread of normal priority keeps busy, waits for it far longer than it
// runs, and another thread reads how long.
TEST(ProcessorWait, IsHowLongAThreadThatGivesWayWaitedForABusyProcessor) {
    const int processor = sched_getcpu();
    std::atomic<bool> done = false;
    std::jthread busy([&] {
        ASSERT_TRUE(runOnlyOn(processor));
        while (!done) {
        }
    });
    std::promise<std::pair<ProcessorWait, Duration>> ran;
    std::latch read(1);
    std::jthread starved([&] {
        ASSERT_TRUE(runOnlyOn(processor));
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

// Work that waits for claims goes on at once while none is held, and otherwise once the last one is let go, it is
// stopped, or its longest wait has passed.
TEST(ProcessorClaim, HoldsBackWhatWaitsForItUntilTheLastClaimIsLetGo) {
    waitWhileClaimed({}, 1h);
    std::optional<ProcessorClaim> first(std::in_place);
    std::optional<ProcessorClaim> second(std::in_place);
    std::atomic<bool> letGo = false;
    auto waiting = std::async(std::launch::async, [&] {
        waitWhileClaimed({}, 1h);
        return letGo.load();
    });
    first.reset();
    EXPECT_TRUE(isProcessorClaimed());
    letGo = true;
    second.reset();
    EXPECT_TRUE(waiting.get());
    EXPECT_FALSE(isProcessorClaimed());

    const ProcessorClaim held;
    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&] { waitWhileClaimed(stop.get_token(), 1h); });
    stop.request_stop();
    stopped.get();
    waitWhileClaimed({}, 1ms);
}

// A recorder's queue claims the processor once it holds more than half a second, and lets it go only once it is down
// to a tenth of one, so that the claim does not come and go with each block.
TEST(ProcessorClaim, OfABacklogFollowsItsQueue) {
    BacklogClaim claim;
    for (const auto& [queued, claimed] :
         {std::pair{0.5, false}, {0.51, true}, {0.3, true}, {0.11, true}, {0.1, false}, {0.4, false}, {2.0, true}}) {
        claim.follow(queued);
        EXPECT_EQ(isProcessorClaimed(), claimed) << queued;
    }
}

// A program that a test started, given way on a processor that the test keeps busy, waits far longer than any thread
// of the test, and that wait is the machine's doing: it counts against none of the test's limits. Nor do the waits of
// such programs run one after another, each of which held up the next.
TEST(ProcessorWait, OfProgramsThatATestStartedIsLeftOutOfTheTestsTime) {
    const int processor = sched_getcpu();
    ProcessorWaits waits;
    std::atomic<bool> done = false;
    std::jthread busy([&] {
        ASSERT_TRUE(runOnlyOn(processor));
        while (!done) {
        }
    });
    const auto starve = [&](std::chrono::nanoseconds wait) {
        const ChildProcess starved(
            {"taskset", "-c", std::to_string(processor), "nice", "-n", "19", "sh", "-c", "while :; do :; done"});
        const auto waited = [stat = fmt::format("/proc/{}/schedstat", starved.id())] {
            std::ifstream line(stat);
            std::int64_t running = 0;
            std::int64_t waiting = 0;
            line >> running >> waiting;
            return std::chrono::nanoseconds(waiting);
        };
        EXPECT_TRUE(waitUntil([&] { return waited() > wait; }));
        // Seen while it runs.
        EXPECT_GE(waits.leftOut(), wait);
    };
    starve(1s);
    starve(500ms);
    starve(500ms);
    EXPECT_TRUE(waitUntil([&] { return waits.leftOut() >= 2s; })) << waits.leftOut().count();
    done = true;
}

// Programs that wait side by side on one busy processor wait at the same time: what is left out of a test's time never
// outgrows the clock, so that time never runs backwards, while they run or once they have ended.
TEST(ProcessorWait, OfProgramsSideBySideIsNotAddedUp) {
    const int processor = sched_getcpu();
    std::atomic<bool> done = false;
    std::jthread busy([&] {
        ASSERT_TRUE(runOnlyOn(processor));
        while (!done) {
        }
    });
    RunningTime time;
    std::vector<std::chrono::nanoseconds> seen;
    const auto look = [&] {
        seen.push_back(time.couldRun());
        return seen.back();
    };
    {
        std::deque<ChildProcess> starved;
        for (int i = 0; i < 4; ++i)
            starved.emplace_back(std::vector<std::string>{"taskset", "-c", std::to_string(processor), "nice", "-n",
                                                          "19", "sh", "-c", "while :; do :; done"});
        const auto waited = [&](const ChildProcess& program) {
            std::ifstream line(fmt::format("/proc/{}/schedstat", program.id()));
            std::int64_t running = 0;
            std::int64_t waiting = 0;
            line >> running >> waiting;
            return std::chrono::nanoseconds(waiting);
        };
        EXPECT_TRUE(waitUntil([&] {
            look();
            return std::ranges::all_of(starved, [&](const auto& program) { return waited(program) > 1s; });
        }));
    }
    // Past the interval between two looks, so that the next one finds them ended.
    std::this_thread::sleep_for(200ms);
    look();
    done = true;

    EXPECT_GE(seen.front(), 0s);
    EXPECT_TRUE(std::ranges::is_sorted(seen)) << fmt::format("{} .. {}", seen.front().count(), seen.back().count());
}

// A hang in which a thread that gives way stays ready to run beside a busy one leaves almost no time in which the work
// could run, and is still ended within a few times its limit of the clock.
TEST(RunningTime, PassesItsLimitWithinAFewTimesItOfTheClockBesideAThreadThatGivesWayForever) {
    BusyProcessor processor;
    processor.spin(1);
    std::atomic<bool> done = false;
    std::jthread hung([&] {
        giveWayOnThisThread();
        while (!done) {
        }
    });
    constexpr auto limit = 1s;
    RunningTime time;
    while (!time.passed(limit) && time.clock() < 30s)
        std::this_thread::sleep_for(10ms);
    const auto ended = time.clock();
    const auto couldRun = time.couldRun();
    done = true;

    EXPECT_LE(ended, RunningTime::clockTimesLimit * limit + 1s);
    EXPECT_LT(couldRun, limit);
}

// A run that goes on past its limit ends the test program and names the test.
TEST(RunLimitDeathTest, EndsARunThatGoesOnPastItsLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const RunLimit limit("一次不结束的运行", 1s);
            while (true)
                std::this_thread::sleep_for(10ms);
        },
        "一次不结束的运行 ran longer than 1 s of the time in which it could run");
}

// Before it ends the program, it prints where each thread stood, so that a hang says where it hung.
TEST(RunLimitDeathTest, PrintsWhereEachThreadStoodBeforeEndingTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const RunLimit limit("一次不结束的运行", 1s);
            while (true)
                std::this_thread::sleep_for(10ms);
        },
        "ran longer than 1 s(.|\n)*Thread 1 (.|\n)*PrintsWhereEachThreadStoodBeforeEndingTheRun_Test::TestBody");
}

} // namespace
} // namespace orvane::test
