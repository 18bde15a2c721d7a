/*
 * Crowds one processor with spinning threads and measures the processor time they get. The
 * constructor pins the calling thread, and the threads that spin starts inherit its affinity, so
 * all compete for the same processor.
 */
#include "support/base/BusyProcessor.h"

#include <stdexcept>

namespace orvane::test {

Duration processorTime(clockid_t clock) {
    timespec time{};
    clock_gettime(clock, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

bool runOnlyOn(int processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

BusyProcessor::BusyProcessor() {
    // The old affinity is saved before the pinning, for the destructor to restore.
    if (pthread_getaffinity_np(pthread_self(), sizeof before_, &before_) != 0)
        throw std::runtime_error("cannot read where this thread runs");
    if (!runOnlyOn(sched_getcpu()))
        throw std::runtime_error("cannot keep a thread to one processor");
}

void BusyProcessor::spin(int threads) {
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] {
            while (!done_) {
            }
        });
}

BusyProcessor::~BusyProcessor() {
    // The flag goes first, because clearing the threads joins them and their loops watch nothing
    // else.
    done_ = true;
    threads_.clear();
    pthread_setaffinity_np(pthread_self(), sizeof before_, &before_);
}

Duration BusyProcessor::busyTime() const {
    Duration total{};
    for (const auto& thread : threads_) {
        // Each thread's own clock counts the time it ran, not the time it waited for its turn.
        clockid_t clock{};
        pthread_getcpuclockid(const_cast<std::jthread&>(thread).native_handle(), &clock);
        total += processorTime(clock);
    }
    return total;
}

} // namespace orvane::test
