/*
 * Runs the queued seals one at a time, front first. A seal stays at the front while it runs and
 * leaves only when it succeeds, so a failed one is met again: the thread halts while failure_ is
 * set, and settle() then works the queue off on the owner's thread. Seals that write pass through
 * finished_ to the owner's callback, inside the owner's own calls. mutex_ guards both containers
 * and failure_, but is released while a seal or the callback runs.
 */
#include "local/capture/ChunkSealer.h"

#include "core/capture/CaptureStorage.h"

#include <pthread.h>

#include <algorithm>

namespace orvane {

ChunkSealer::~ChunkSealer() {
    {
        // Under the lock, so that the stop cannot fall between the thread's test of its condition
        // and its sleep, where the notification would be lost. thread_, the last member, is joined
        // first, while the mutex and the queue still exist.
        const std::scoped_lock lock(mutex_);
        thread_.request_stop();
    }
    changed_.notify_all();
}

void ChunkSealer::submit(std::unique_ptr<Seal> seal) {
    {
        const std::scoped_lock lock(mutex_);
        queued_.push_back(std::move(seal));
        if (!thread_.joinable())
            thread_ = std::jthread([this](const std::stop_token& stop) { serve(stop); });
    }
    changed_.notify_all();
}

void ChunkSealer::keepUp(std::size_t maximumBacklog, const Finished& finished) {
    handOn(finished);
    bool failed = false;
    {
        std::unique_lock lock(mutex_);
        // The seal that runs still counts, and so do flushes: with a maximum of 2, one queued seal
        // lets the caller through and two hold it.
        changed_.wait(lock, [&] { return queued_.size() < maximumBacklog || failure_ != nullptr; });
        failed = failure_ != nullptr;
    }
    if (failed)
        settle(finished);
    else
        handOn(finished);
}

void ChunkSealer::settle(const Finished& finished) {
    try {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queued_.empty() || failure_ != nullptr; });
        runHere(lock);
    } catch (...) {
        // Unwinding has released the lock by now, which handOn() takes itself.
        handOn(finished);
        throw;
    }
    handOn(finished);
}

void ChunkSealer::settleWrites(const Finished& finished) {
    bool failed = false;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return onlyFlushesQueued() || failure_ != nullptr; });
        failed = failure_ != nullptr;
    }
    if (failed)
        settle(finished);
    else
        handOn(finished);
}

bool ChunkSealer::writesQueued() const {
    const std::scoped_lock lock(mutex_);
    return !onlyFlushesQueued();
}

bool ChunkSealer::onlyFlushesQueued() const {
    return std::ranges::all_of(queued_, [](const auto& seal) { return seal->onlyFlushes(); });
}

// With the lock held.
void ChunkSealer::finish(std::unique_ptr<Seal> seal) {
    if (!seal->onlyFlushes())
        finished_.push_back(std::move(seal));
}

void ChunkSealer::handOn(const Finished& finished) {
    std::vector<std::unique_ptr<Seal>> done;
    {
        const std::scoped_lock lock(mutex_);
        // Taken out under the lock but handed on without it, so that the callback may call the
        // sealer again.
        done = std::exchange(finished_, {});
    }
    for (const auto& seal : done)
        finished(*seal);
}

// The thread has stopped at the failure, so the queue is this thread's until it is empty again.
void ChunkSealer::runHere(std::unique_lock<std::mutex>& lock) {
    while (!queued_.empty()) {
        auto& seal = *queued_.front();
        lock.unlock();
        try {
            seal.run();
        } catch (...) {
            lock.lock();
            failure_ = std::current_exception();
            throw;
        }
        lock.lock();
        finish(std::move(queued_.front()));
        queued_.pop_front();
    }
    // Cleared only once the queue is empty: until then it keeps the thread off the seal that runs
    // here unlocked.
    failure_ = nullptr;
    changed_.notify_all();
}

void ChunkSealer::serve(const std::stop_token& stop) {
    pthread_setname_np(pthread_self(), "capture seal");
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stop.stop_requested() || (!queued_.empty() && !failure_); });
        if (stop.stop_requested())
            return;
        auto& seal = *queued_.front();
        lock.unlock();
        std::exception_ptr failure;
        try {
            seal.run();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure)
            failure_ = std::move(failure);
        else {
            finish(std::move(queued_.front()));
            queued_.pop_front();
        }
        changed_.notify_all();
    }
}

void JournalFlush::run() {
    paths_.faults().reach(CaptureFault::beforeJournalFlush);
    paths_.syncCache(journal_);
}

} // namespace orvane
