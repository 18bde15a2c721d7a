/*
 * Runs coroutines on serial executors and checks their order, their cancellation and what becomes
 * of work that outlives its caller. Most cases share a fixture whose clock moves when the test
 * advances it, so sleeps of seconds or hours take no real time. The usual sequence is to spawn a
 * job, wait until its sleep is registered with that clock, then advance or cancel, and last await
 * the result. The final case uses the system clock instead.
 */
#include "base/Channel.h"
#include "base/Job.h"
#include "base/Worker.h"
#include "support/base/ManualClock.h"
#include "support/base/Testing.h"

namespace orvane::test {
namespace {

using testing::ElementsAre;
using Trace = std::vector<std::string>;

Task<> note(Trace& trace, std::string entry) {
    trace.push_back(std::move(entry));
    co_return;
}

Task<int> answerAfter(Duration delay) {
    co_await sleepFor(delay);
    co_return 42;
}

// The job is taken by value, so this coroutine keeps its own handle to it while suspended. The
// trace is a reference and has to outlive the coroutine.
Task<> noteAnswer(Job<int> job, Trace& trace, std::string name) {
    const int answer = co_await job;
    trace.push_back(fmt::format("{} {}", name, answer));
}

struct Tasks : testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ExecutorPtr executor = makeSerialExecutor("test", clock);
    Trace trace;

    // Blocks until the clock holds exactly count pending calls. A job starts on a later turn, so
    // without this wait a test could advance the clock before the sleep is registered. A failed
    // wait ends this helper, not the test that called it.
    void waitForSleepers(std::size_t count) {
        ASSERT_TRUE(waitUntil([&] { return clock->pendingCalls() == count; }));
    }
};

TEST_F(Tasks, ASpawnedJobStartsOnALaterTurn) {
    // The lambda captures nothing and takes what it needs as parameters: those are kept in the
    // coroutine frame, while captures would stay in the closure object.
    const auto starter = [](ExecutorPtr on, Trace& entries) -> Task<> {
        const auto job = spawn(on, note(entries, "job"));
        entries.push_back("starter");
        co_await job;
    };
    await(starter(executor, trace), executor);
    EXPECT_THAT(trace, ElementsAre("starter", "job"));
}

TEST_F(Tasks, WaitersResumeInOrderAlsoAfterTheEnd) {
    const auto job = spawn(executor, answerAfter(5s));
    spawn(executor, noteAnswer(job, trace, "first"));
    const auto second = spawn(executor, noteAnswer(job, trace, "second"));
    // Gives the spawned jobs their turn, so that the 5 s are counted from before the clock moves.
    await(yieldTurn(), executor);
    // 4999 ms leave the sleep 1 ms short, so the job still runs after another turn.
    clock->advance(4999ms);
    await(yieldTurn(), executor);
    EXPECT_TRUE(job.isRunning());

    clock->advance(1ms);
    await(second);
    // The job has ended by now. Both new waiters get the stored 42, in the order in which they
    // were started.
    spawn(executor, noteAnswer(job, trace, "late"));
    await(noteAnswer(job, trace, "later"), executor);
    EXPECT_THAT(trace, ElementsAre("first 42", "second 42", "late 42", "later 42"));
}

TEST_F(Tasks, CancellingWakesASleepAlsoOnAnotherExecutor) {
    // The job belongs to one executor and its sleep to another, the one with the manual clock.
    // Cancelling has to reach across, and it also takes the pending call off the clock, which is
    // why the count ends at 0.
    const auto job = spawn(makeSerialExecutor("other"), runOn(executor, answerAfter(1h)));
    waitForSleepers(1);
    job.cancel();
    EXPECT_THROW(await(job), Cancelled);
    EXPECT_EQ(clock->pendingCalls(), 0u);
}

TEST_F(Tasks, AShieldedTaskIgnoresCancellation) {
    const auto job = spawn(executor, shielded(answerAfter(1s)));
    waitForSleepers(1);
    job.cancel();
    // The cancelled job still needs the full second to pass before it returns its value.
    clock->advance(1s);
    EXPECT_EQ(await(job), 42);
}

TEST_F(Tasks, AnAbandonedJobOutlivesItsStarterAndItsExecutorsOwner) {
    const auto survivor = [](std::unique_ptr<int> owned, Future<int> report) -> Task<> {
        co_await sleepFor(1s);
        report.resolve(*owned);
    };
    const Future<int> report;
    // The exchange leaves the fixture without its executor and the returned job is dropped, so
    // nothing in the test holds on to either. The coroutine owns the int and its copy of the
    // future, through which the 7 comes back.
    spawn(std::exchange(executor, nullptr), survivor(std::make_unique<int>(7), report));
    waitForSleepers(1);
    clock->advance(1s);
    EXPECT_EQ(report.get(), 7);
}

TEST_F(Tasks, AWorkerDeliversItsResultToACancelledCaller) {
    Worker worker;
    // The call returns once it has seen the stop request, and its result still arrives although
    // the caller was cancelled. The result is a move-only type, so it has to be handed over
    // without a copy.
    const auto job = spawn(executor, worker.run([](std::stop_token stop) {
        EXPECT_TRUE(waitUntil([&] { return stop.stop_requested(); }));
        return std::make_unique<int>(3);
    }));
    job.cancel();
    EXPECT_EQ(*await(job), 3);
    EXPECT_THROW(await(runOnOwnThread([] { throw std::out_of_range("x"); })), std::out_of_range);
}

// A call that ends when asked to stop is waited for; one that waits on what never answers is left to its thread.
TEST_F(Tasks, ACancelledCallThatDoesNotEndIsLeftToItsThread) {
    const auto stopsWhenAsked = spawn(executor, runUnlessHeld([](std::stop_token stop) {
                                          EXPECT_TRUE(waitUntil([&] { return stop.stop_requested(); }));
                                          return std::make_unique<int>(3);
                                      }));
    stopsWhenAsked.cancel();
    EXPECT_EQ(*await(stopsWhenAsked), 3);

    const Future<> answer;
    const Future<bool> sawStop;
    // The future is captured by value because the thread may go on using it after the job has been
    // given up.
    const auto held = spawn(executor, runUnlessHeld([=](std::stop_token stop) {
                                answer.get();
                                sawStop.resolve(stop.stop_requested());
                                return 4;
                            }));
    // This waits 10 ms of real time; the manual clock stands still.
    EXPECT_FALSE(held.result().settledWithin(10ms));
    held.cancel();
    // The cancellation puts one pending call on the clock, which measures the patience. Advancing
    // before it is there would not count towards it.
    waitForSleepers(1);
    clock->advance(cancelPatience - 1ns);
    EXPECT_FALSE(held.result().settledWithin(10ms));
    // The last nanosecond completes cancelPatience. The job then fails with LeftWaiting while its
    // thread stays blocked and counted.
    clock->advance(1ns);
    EXPECT_THROW(await(held), LeftWaiting);
    EXPECT_EQ(threadsLeftWaiting(), 1);
    answer.resolve();
    // The abandoned thread runs on once it gets its answer, and finds that it had been asked to
    // stop.
    EXPECT_TRUE(sawStop.get());
    EXPECT_TRUE(waitUntil([] { return threadsLeftWaiting() == 0; }));

    // A drain, as at the end of the program, does not wait for the patience to pass.
    const Future<> later;
    const auto drained = spawn(executor, runUnlessHeld([=] { later.get(); }));
    // The count is already 1 while the call is merely blocked, so this shows that it has started
    // before the drain begins.
    ASSERT_TRUE(waitUntil([] { return threadsLeftWaiting() == 1; }));
    executor->drain();
    EXPECT_THROW(await(drained), LeftWaiting);
    EXPECT_EQ(threadsLeftWaiting(), 1);
    later.resolve();
    EXPECT_TRUE(waitUntil([] { return threadsLeftWaiting() == 0; }));

    // A call that ends in time gives its value, one that does not gives nullopt and leaves its
    // thread behind. That thread is released below so that the count returns to 0.
    EXPECT_EQ(callWithin(1h, [] { return 5; }), 5);
    const Future<> never;
    EXPECT_EQ(callWithin(10ms,
                         [=] {
                             never.get();
                             return 6;
                         }),
              std::nullopt);
    never.resolve();
    EXPECT_TRUE(waitUntil([] { return threadsLeftWaiting() == 0; }));
}

TEST_F(Tasks, DrainingCancelsJobsThatAreSpawnedMeanwhile) {
    const auto respawning = [](ExecutorPtr on) -> Task<> {
        // attempt keeps the cancellation from ending the coroutine, so it goes on to spawn a
        // second sleep during the drain. The drain has to cancel that one too, as no one advances
        // the clock by an hour.
        std::ignore = co_await attempt(sleepFor(1h));
        spawn(on, sleepFor(1h));
    };
    spawn(executor, respawning(executor));
    executor->drain();
    EXPECT_FALSE(executor->hasJobs());
}

TEST_F(Tasks, AChannelKeepsOrderAcrossThreadsAndEnds) {
    // The channel is passed by reference, so the job has to finish before the channel goes out of
    // scope; the await at the end sees to that.
    const auto collect = [](Channel<int>& channel) -> Task<int> {
        int expected = 0;
        // The loop ends when receive gives nothing after close. A received 0 does not end it,
        // because the test is for presence and not for the number.
        while (const auto value = co_await channel.receive())
            EXPECT_EQ(*value, expected++);
        co_return expected;
    };
    Channel<int> channel;
    const auto job = spawn(executor, collect(channel));
    for (int value = 0; value < 5000; ++value)
        channel.send(value);
    channel.close();
    EXPECT_EQ(await(job), 5000);
}

TEST(SystemClock, WakesAnEarlierSleepThatWasAddedLater) {
    const auto executor = makeSerialExecutor("test");
    // The hour is registered first, so the clock has to wake for the 2 ms added afterwards instead
    // of waiting out the earlier entry. The drain at the end cancels the hour.
    spawn(executor, sleepFor(1h));
    const auto start = systemClock()->now();
    EXPECT_EQ(await(answerAfter(2ms), executor), 42);
    EXPECT_GE(systemClock()->now() - start, 2ms);
    executor->drain();
}

} // namespace
} // namespace orvane::test
