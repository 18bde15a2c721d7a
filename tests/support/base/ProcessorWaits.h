#pragma once

#include <chrono>
#include <map>
#include <string>

namespace orvane::test {

// On a busy machine the work that is waited for waits for a processor as well, and work that gives way to the rest of
// the machine (a recognizer on this computer, say) waits longest. This reads, since it was made, how long the work of
// this test program and of the programs that it started (the real window a journey drives, say) was ready to run but
// had no processor. That time counts against no limit of a test.
//
// Programs that run side by side wait side by side, so of those that run it takes the one whose thread waited
// longest. Programs that ended, such as the many short ones that read the accessibility bus one after another, each
// held up what came after them, so their waits, each the longest of its threads, are added.
class ProcessorWaits {
public:
    ProcessorWaits();

    // Threads are looked at every 100 ms at most, which costs little beside what is waited for.
    std::chrono::nanoseconds longest();

private:
    using Waits = std::map<std::string, std::chrono::nanoseconds>;

    // Of each program, the longest wait of one of its threads since this was made.
    Waits look() const;

    Waits start_;
    Waits running_;
    std::chrono::nanoseconds ended_{0};
    std::chrono::steady_clock::time_point lastLook_;
    std::chrono::nanoseconds longest_{0};
};

} // namespace orvane::test
