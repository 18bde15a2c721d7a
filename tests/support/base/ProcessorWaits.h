#pragma once

#include <chrono>
#include <map>
#include <string>

namespace orvane::test {

// On a busy machine the work that is waited for waits for a processor as well, and work that gives way to the rest of
// the machine (a recognizer on this computer, say) waits longest. This reads, since it was made, how long the thread
// that waited longest was ready to run but had no processor: of this test program and of the programs it started
// (the real window a journey drives, say), where the work most often is. That time counts against no limit of a test.
class ProcessorWaits {
public:
    ProcessorWaits();

    // Threads are looked at every 100 ms at most, which costs little beside what is waited for.
    std::chrono::nanoseconds longest();

private:
    std::map<std::string, std::chrono::nanoseconds> start_;
    std::chrono::steady_clock::time_point lastLook_;
    std::chrono::nanoseconds longest_{0};
};

} // namespace orvane::test
