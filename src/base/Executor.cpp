/*
 * Lists the stop sources of running jobs, so that drain() can cancel them and wait for an empty
 * list. The result of enrol() removes its job's entry and wakes the waiter.
 */
#include "base/Executor.h"

#include "base/Worker.h"

namespace orvane {

void Executor::drain() {
    std::unique_lock lock(mutex_);
    draining_ = true;
    // The copies share their stop state with the listed sources. They are stopped unlocked,
    // because stop callbacks run on this thread and a job ending there would need mutex_.
    auto running = jobs_;
    lock.unlock();

    for (auto& job : running)
        job.request_stop();
    waitForJobs();

    lock.lock();
    draining_ = false;
}

bool Executor::hasJobs() const {
    const std::scoped_lock lock(mutex_);
    return !jobs_.empty();
}

ScopeExit Executor::enrol(std::stop_source stop) {
    const std::scoped_lock lock(mutex_);
    // A job that arrives during a drain is still listed, so the drain waits for it too.
    if (draining_)
        stop.request_stop();
    return ScopeExit([self = shared_from_this(), entry = jobs_.insert(jobs_.end(), std::move(stop))] {
        const std::scoped_lock endLock(self->mutex_);
        self->jobs_.erase(entry);
        self->jobEnded_.notify_all();
    });
}

void Executor::waitForJobs() {
    std::unique_lock lock(mutex_);
    jobEnded_.wait(lock, [this] { return jobs_.empty(); });
}

namespace {

class SerialExecutor final : public Executor {
public:
    SerialExecutor(std::string name, std::shared_ptr<Clock> clock)
        : Executor(std::move(clock)), worker_(std::move(name)) {}

    void post(Work work) override { worker_.post(std::move(work)); }

private:
    Worker worker_;
};

} // namespace

ExecutorPtr makeSerialExecutor(std::string name, std::shared_ptr<Clock> clock) {
    return std::make_shared<SerialExecutor>(std::move(name), std::move(clock));
}

} // namespace orvane
