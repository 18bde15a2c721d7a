#pragma once

#include <string>

namespace orvane::test {

// The address of a session bus of this process's own, started at the first call. There is only one, because GLib and
// Qt keep their connection for the life of the process.
std::string privateSessionBus();

} // namespace orvane::test
