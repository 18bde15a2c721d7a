#include "support/base/Testing.h"

#include <QThreadPool>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace orvane::test {
namespace {

pid_t threadNumber() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

pid_t lastNumberGiven() {
    pid_t last = 0;
    std::ifstream("/proc/sys/kernel/ns_last_pid") >> last;
    return last;
}

// Takes the system's next process number, and gives it back at once.
void spendNumber() {
    const pid_t child = vfork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
}

// How many numbers the system gives before it gives one of `numbers`.
pid_t distanceTo(const std::set<pid_t>& numbers) {
    static const pid_t all = [] {
        pid_t most = 0;
        std::ifstream("/proc/sys/kernel/pid_max") >> most;
        return most;
    }();
    const pid_t next = lastNumberGiven() + 1;
    const auto after = numbers.lower_bound(next);
    return after == numbers.end() ? *numbers.begin() + all - next : *after - next;
}

// Threads that the pool keeps busy until they are let go, each noting its number.
class PoolJobs {
public:
    PoolJobs() : mostThreads_(QThreadPool::globalInstance()->maxThreadCount()) {}
    ~PoolJobs() {
        release_ = true;
        release_.notify_all();
        // Idle, its threads stay in the pool a while.
        std::ignore = waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
        QThreadPool::globalInstance()->setMaxThreadCount(mostThreads_);
    }
    pid_t startOne() {
        const std::size_t before = started();
        QThreadPool::globalInstance()->setMaxThreadCount(static_cast<int>(before) + 1);
        QThreadPool::globalInstance()->start([this] {
            {
                const std::scoped_lock lock(mutex_);
                numbers_.push_back(threadNumber());
            }
            release_.wait(false);
        });
        if (!waitUntil([&] { return started() > before; }))
            throw std::runtime_error("the pool started no thread");
        const std::scoped_lock lock(mutex_);
        return numbers_.back();
    }

private:
    std::size_t started() {
        const std::scoped_lock lock(mutex_);
        return numbers_.size();
    }

    const int mostThreads_;
    std::mutex mutex_;
    std::vector<pid_t> numbers_;
    std::atomic<bool> release_ = false;
};

// The system gives a thread's number again once its numbers come round. This test leaves a pooled thread that has the
// number of one that ended, idle in Qt's pool; the leak check as the program ends must not take it for the ended one
// and so read the cache that GLib keeps for it as leaked. The check decides the outcome.
TEST(PooledThreads, AThreadGivenTheNumberOfOneThatEndedIsStillLookedAt) {
    ASSERT_GT(lastNumberGiven(), 0) << "the system does not say which process number it gave last";
    std::set<pid_t> ended;
    for (int i = 0; i < 32; ++i)
        std::thread([&] { ended.insert(threadNumber()); }).join();

    PoolJobs jobs;
    bool reused = false;
    while (!reused) {
        if (distanceTo(ended) == 0)
            reused = ended.contains(jobs.startOne());
        else
            spendNumber();
    }
}

} // namespace
} // namespace orvane::test
