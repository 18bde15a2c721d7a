/*
 * Implements the system clock with one detached thread that sleeps in a timerfd. callAt() queues
 * the work and sets the timer to the earliest deadline; when it expires, the thread fires what is
 * due and sets it again.
 */
#include "base/Clock.h"

#include "base/Error.h"
#include "base/TimerQueue.h"

#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <thread>

namespace orvane {

namespace {

// Condition variables cannot wait on CLOCK_BOOTTIME, so its thread sleeps in a timerfd.
class SystemClock final : public Clock {
public:
    SystemClock() {
        if (timer_ < 0)
            throwErrno("timerfd_create");
    }

    Instant now() const override {
        timespec time{};
        clock_gettime(CLOCK_BOOTTIME, &time);
        return std::chrono::seconds(time.tv_sec) + Duration(time.tv_nsec);
    }

    ScopeExit callAt(Instant deadline, Work work) override {
        std::call_once(started_, [this] { std::thread([this] { serve(); }).detach(); });
        // Queued before arming, so that arm() already sees the new deadline.
        auto call = calls_->add(deadline, std::move(work));
        arm();
        return call;
    }

private:
    void arm() {
        // Covers both reading the next deadline and setting the timer; otherwise a thread with an
        // older reading could overwrite an earlier deadline with a later one.
        const std::scoped_lock lock(armMutex_);
        itimerspec setting{};
        if (const auto next = calls_->nextDeadline()) {
            const auto deadline = std::max(*next, Instant(1)); // Zero would disarm the timer.
            // A deadline of 2.5 s becomes 2 s and 500000000 ns. If it has already passed, the
            // absolute timer expires at once.
            setting.it_value = {.tv_sec = deadline / 1s, .tv_nsec = (deadline % 1s).count()};
        }
        timerfd_settime(timer_, TFD_TIMER_ABSTIME, &setting, nullptr);
    }

    [[noreturn]] void serve() {
        pthread_setname_np(pthread_self(), "timers");
        while (true) {
            std::uint64_t expirations = 0;
            if (read(timer_, &expirations, sizeof expirations) > 0)
                calls_->fire(now());
            arm();
        }
    }

    const int timer_ = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
    const std::shared_ptr<TimerQueue> calls_ = std::make_shared<TimerQueue>();
    std::once_flag started_;
    std::mutex armMutex_;
};

} // namespace

std::shared_ptr<Clock> systemClock() {
    // Never destroyed: its thread runs until the process ends.
    static const auto* const clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

} // namespace orvane
