#pragma once

#include "base/Clock.h"
#include "base/TimerQueue.h"

#include <atomic>

namespace orvane::test {

// A clock that moves only when the test says so.
class ManualClock final : public Clock {
public:
    Instant now() const override { return now_; }

    ScopeExit callAt(Instant deadline, Work work) override {
        auto call = calls_->add(deadline, std::move(work));
        calls_->fire(now_);
        return call;
    }

    void advance(Duration duration) {
        now_ = now_.load() + duration;
        calls_->fire(now_);
    }

    // Wait for these before advancing, or the clock moves before the sleep has begun.
    std::size_t pendingCalls() const { return calls_->size(); }
    std::optional<Instant> nextDeadline() const { return calls_->nextDeadline(); }

private:
    std::atomic<Instant> now_{1h};
    const std::shared_ptr<TimerQueue> calls_ = std::make_shared<TimerQueue>();
};

} // namespace orvane::test
