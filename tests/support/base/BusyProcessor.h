#pragma once

#include "base/Clock.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orvane::test {

// The processor time that `clock` has counted.
Duration processorTime(clockid_t clock);
// Keeps this thread, and the threads that it starts from now on, to `processor`; false where the system refuses.
[[nodiscard]] bool runOnlyOn(int processor);

// Keeps this thread, and those it starts meanwhile, to the processor it runs on, which threads of normal priority can
// keep busy, as a busy machine does to a thread that gives way. Afterwards this thread runs where it did before.
class BusyProcessor {
public:
    BusyProcessor();
    ~BusyProcessor();
    BusyProcessor(const BusyProcessor&) = delete;
    BusyProcessor& operator=(const BusyProcessor&) = delete;

    // Starts `threads` more that spin until the end.
    void spin(int threads);
    // The processor time that the spinning threads have had so far, and the whole program.
    Duration busyTime() const;
    static Duration programTime() { return processorTime(CLOCK_PROCESS_CPUTIME_ID); }

private:
    cpu_set_t before_{};
    std::atomic<bool> done_ = false;
    std::vector<std::jthread> threads_;
};

} // namespace orvane::test
