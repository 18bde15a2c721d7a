#pragma once

#include "base/Clock.h"

#include <string>

namespace orvane::test {

// Stops this whole process for `pause`, as a debugger or a desktop that hangs does, and returns once it goes on, with
// how long it was held up: on a busy machine the shell that stops it lets it go on late.
Duration stopThisProcessFor(std::chrono::seconds pause);
// The same, with a shell `script` that does the stopping and whatever else goes with it: `{0}` in it is this
// process's id.
Duration stopThisProcessWith(const std::string& script);

// The longest time in which this process did not run, and when it went on after it, on the system clock.
struct ProcessStop {
    Duration length{};
    Instant wentOnAt{};
};
// The same, with when the process went on.
ProcessStop stopThisProcessAndSeeWith(const std::string& script);

} // namespace orvane::test
