#pragma once

#include "base/Clock.h"

namespace orvane::test {

// Stops this whole process for `pause`, as a debugger or a desktop that hangs does, and returns once it goes on, with
// how long it was held up: on a busy machine the shell that stops it lets it go on late.
Duration stopThisProcessFor(std::chrono::seconds pause);

} // namespace orvane::test
