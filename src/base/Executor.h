#pragma once

#include "base/Clock.h"

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace orvane {

// Where coroutines run: one piece of work at a time, in the order posted. Its jobs keep it alive.
class Executor : public std::enable_shared_from_this<Executor> {
public:
    virtual ~Executor() = default;

    // Queues `work` for a later turn. Any thread may call.
    virtual void post(Work work) = 0;

    // Cancels every job, also those spawned meanwhile, and returns when all have ended. An object whose coroutines
    // use `this` calls it first thing in its destructor. Never call it from one of the executor's own jobs.
    void drain();

    bool hasJobs() const;
    Clock& clock() const { return *clock_; }

    // Counts a job as running until the result is dropped. For spawn().
    ScopeExit enrol(std::stop_source stop);

protected:
    explicit Executor(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

    // Blocks until there are no jobs. An executor that shares the caller's thread must run them instead.
    virtual void waitForJobs();

private:
    const std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable jobEnded_;
    std::list<std::stop_source> jobs_;
    bool draining_ = false;
};

using ExecutorPtr = std::shared_ptr<Executor>;

// An executor with a thread of its own, which a debugger shows as `name`.
ExecutorPtr makeSerialExecutor(std::string name, std::shared_ptr<Clock> clock = systemClock());

} // namespace orvane
