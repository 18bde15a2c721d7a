#pragma once

#include "base/Clock.h"
#include "base/TimerQueue.h"

#include <atomic>

namespace orvane::test {

// A clock that moves only when the test says so.
class ManualClock final : public Clock {
public:
    Instant now() const override {
        ++readings_;
        return now_;
    }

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
    // How often the time was read: one who polls it has seen an advance once this has grown by two since.
    std::size_t readings() const { return readings_; }

private:
    std::atomic<Instant> now_{1h};
    mutable std::atomic<std::size_t> readings_ = 0;
    const std::shared_ptr<TimerQueue> calls_ = std::make_shared<TimerQueue>();
};

} // namespace orvane::test
