#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace orvane::test {

// Ends the test program once the work that it watches has run for `limit` of the time in which it could run (see
// RunningTime), or for a few times `limit` of the clock. A test that waits on a condition has its own patience; this
// ends a test that hangs elsewhere, at any load.
class RunLimit {
public:
    RunLimit(std::string name, std::chrono::seconds limit);

private:
    std::jthread watcher_;
};

// Each test of the program gets five minutes.
void limitEachTestsRun();

} // namespace orvane::test
