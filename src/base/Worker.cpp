/*
 * Runs posted work in order on one thread, and separately starts detached threads that are only
 * counted. post() adds work under the queue's mutex and wakes serve(), which takes one item at a
 * time through next() and runs it with the mutex released, so work may itself post.
 */
#include "base/Worker.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

namespace orvane {

// Shared with the thread, which outlives a Worker that is destroyed by its own work.
struct Worker::Queue {
    void serve() {
        // Linux rejects a thread name longer than 15 bytes outright, so a long one is cut.
        constexpr std::size_t nameLimit = 15;
        pthread_setname_np(pthread_self(), name.substr(0, nameLimit).c_str());
        while (auto work = next())
            work();
    }

    Work next() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return closed || !pending.empty(); });
        // Empty here means closed as well, so work queued before closing still runs before null
        // ends serve().
        if (pending.empty())
            return nullptr;
        auto work = std::move(pending.front());
        pending.pop_front();
        return work;
    }

    std::string name;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Work> pending;
    bool closed = false;
    std::thread thread;
};

Worker::Worker(std::string name) : queue_(std::make_shared<Queue>()) {
    queue_->name = std::move(name);
}

Worker::~Worker() {
    std::unique_lock lock(queue_->mutex);
    queue_->closed = true;
    queue_->changed.notify_one();
    // The thread needs this mutex to drain the queue, so joining while holding it would deadlock.
    lock.unlock();

    auto& thread = queue_->thread;
    // A thread cannot join itself; detached, it goes on with its own share of the queue.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else if (thread.joinable())
        thread.join();
}

void Worker::post(Work work) {
    const auto queue = queue_; // Once queued, `work` may destroy this worker.
    const std::scoped_lock lock(queue->mutex);
    // Starting under the lock keeps two simultaneous first posts from starting two threads.
    if (!queue->thread.joinable() && !queue->closed)
        queue->thread = std::thread([queue] { queue->serve(); });
    queue->pending.push_back(std::move(work));
    queue->changed.notify_one();
}

namespace {

std::atomic<int> leftThreads = 0;

} // namespace

void detail::startLeftThread(Work work) {
    ++leftThreads;
    std::thread([work = std::move(work)]() mutable {
        pthread_setname_np(pthread_self(), "left waiting");
        work();
        --leftThreads;
    }).detach();
}

bool isLeftWaiting(const std::exception& error) {
    return dynamic_cast<const LeftWaiting*>(&error) != nullptr;
}

int threadsLeftWaiting() {
    return leftThreads;
}

} // namespace orvane
