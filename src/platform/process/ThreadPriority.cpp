#include "platform/process/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace orvane {

namespace {

// Far enough below the rest that ten such threads weigh about as much as one other.
constexpr int givingWayNiceness = 10;

} // namespace

void giveWayOnThisThread() {
    // On Linux the niceness of a thread id is that thread's own.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), givingWayNiceness);
}

} // namespace orvane
