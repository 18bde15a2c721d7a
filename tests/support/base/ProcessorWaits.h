#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>

namespace orvane::test {

// Whether the thread `id` of this process sleeps, as one that waits on a lock, a condition or another thread does.
bool sleeping(pid_t id);

// On a busy machine the work that is waited for waits for a processor as well, and work that gives way to the rest of
// the machine (a recognizer on this computer, say) waits longest. This reads, since it was made, how long the work of
// this test program and of the programs that it started (the real window a journey drives, say) was ready to run but
// had no processor. That time counts against no limit of a test.
//
// Between two looks it takes the thread that waited longest meanwhile, of whichever program, and never more than the
// time between the looks: programs that run side by side wait side by side, and programs that run one after another,
// such as the many short ones that read the accessibility bus, each held up what came after them. So what is left out
// only grows, and never outgrows the clock.
class ProcessorWaits {
public:
    ProcessorWaits();

    // Threads are looked at every 100 ms at most, which costs little beside what is waited for.
    std::chrono::nanoseconds leftOut();
    // The time from when this was made to the last look, less what is left out of it.
    std::chrono::nanoseconds couldRun();

private:
    void lookIfDue();

    // Of each thread of this program and of the programs that it started, keyed by "pid/tid", how long it waited.
    using Waits = std::map<std::string, std::chrono::nanoseconds>;

    Waits last_;
    std::chrono::steady_clock::time_point lastLook_;
    std::chrono::nanoseconds leftOut_{0};
    std::chrono::nanoseconds couldRun_{0};
};

// The time since it was made in which the work of a test could run: the clock, less what ProcessorWaits leaves out. A
// thread that gives way can wait for as long as the machine stays busy, and then that time alone would stand still, so
// a limit is also passed once the clock has run `clockTimesLimit` times it: a hang ends within minutes on any machine,
// and a busy machine cannot fail work that makes progress.
class RunningTime {
public:
    static constexpr int clockTimesLimit = 4;

    RunningTime();

    std::chrono::nanoseconds couldRun() { return waits_.couldRun(); }
    std::chrono::nanoseconds clock() const { return std::chrono::steady_clock::now() - start_; }
    [[nodiscard]] bool passed(std::chrono::nanoseconds limit);

private:
    std::chrono::steady_clock::time_point start_;
    ProcessorWaits waits_;
};

} // namespace orvane::test
