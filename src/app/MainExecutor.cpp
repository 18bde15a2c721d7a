/*
 * Runs posted work on Qt's main loop from a locked queue. Each post adds one item and, while the
 * application exists, one Qt event that runs whatever is then at the front. waitForJobs() takes
 * from the same queue without Qt's event loop, so work starts in the order it was posted either
 * way.
 */
#include "app/MainExecutor.h"

#include <QCoreApplication>

#include <deque>

namespace orvane {

namespace {

class MainExecutor final : public Executor {
public:
    explicit MainExecutor(std::shared_ptr<Clock> clock) : Executor(std::move(clock)) {}

    void post(Work work) override {
        const auto self = std::static_pointer_cast<MainExecutor>(shared_from_this());
        {
            const std::scoped_lock lock(mutex_);
            pending_.push_back(std::move(work));
            posted_.notify_one();
        }
        if (auto* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, [self] { self->runNext(); }, Qt::QueuedConnection);
    }

private:
    void waitForJobs() override {
        while (hasJobs()) {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [this] { return !pending_.empty(); });
            lock.unlock();
            runNext();
        }
    }

    void runNext() {
        std::unique_lock lock(mutex_);
        if (pending_.empty())
            return; // A drain ran it.
        auto work = std::move(pending_.front());
        pending_.pop_front();
        // Released before the call, because the work may itself post() and the mutex is not
        // recursive.
        lock.unlock();
        work();
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Work> pending_;
};

} // namespace

ExecutorPtr makeMainExecutor(std::shared_ptr<Clock> clock) {
    return std::make_shared<MainExecutor>(std::move(clock));
}

} // namespace orvane
