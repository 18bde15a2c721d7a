#include "local/sharing/ShareLogSettler.h"

namespace orvane {

ShareLogSettler::ShareLogSettler(std::function<bool(const Emptying&)> settle, std::chrono::milliseconds retryPause)
    : settle_(std::move(settle)),
      retryPause_(retryPause),
      thread_([this](const std::stop_token& stop) { run(stop); }) {}

ShareLogSettler::~ShareLogSettler() {
    thread_.request_stop();
    thread_.join();
}

void ShareLogSettler::owe(Emptying emptying) {
    {
        const std::scoped_lock lock(mutex_);
        emptying_ = std::move(emptying);
        retryAt_.reset();
    }
    wake_.notify_all();
}

void ShareLogSettler::settleOwed() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !settling_; });
    if (!emptying_)
        return;
    settle(lock);
}

void ShareLogSettler::run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        // Each round waits afresh: an emptying on the caller's thread meanwhile may have put the retry off or set one.
        if (emptying_ && retryAt_) {
            const auto at = *retryAt_;
            wake_.wait_until(lock, stop, at, [&] { return due() || retryAt_ != at; });
        } else
            wake_.wait(lock, stop, [this] { return emptying_ != nullptr && !settling_; });
        if (due() && !stop.stop_requested())
            settle(lock);
    }
    // What was owed and never tried: nothing else would empty the log until the next publication, of another run, say.
    if (emptying_ && !retryAt_ && !settling_)
        settle(lock);
}

bool ShareLogSettler::due() const {
    return emptying_ != nullptr && !settling_ && (!retryAt_ || Clock::now() >= *retryAt_);
}

// Under `lock`, which it lets go while it empties. An emptying that readers keep from going whole is tried again after
// a pause, unless a publication asks again at once meanwhile.
void ShareLogSettler::settle(std::unique_lock<std::mutex>& lock) {
    auto emptying = std::exchange(emptying_, nullptr);
    retryAt_.reset();
    settling_ = true;
    lock.unlock();
    const bool whole = settle_(emptying);
    lock.lock();
    settling_ = false;
    if (!whole && !emptying_) {
        emptying_ = std::move(emptying);
        retryAt_ = Clock::now() + retryPause_;
    }
    idle_.notify_all();
    wake_.notify_all();
}

} // namespace orvane
