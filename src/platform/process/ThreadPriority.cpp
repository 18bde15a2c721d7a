#include "platform/process/ThreadPriority.h"

#include "base/Numbers.h"
#include "base/Text.h"
#include "platform/files/Files.h"

#include <fmt/format.h>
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

ProcessorWait ProcessorWait::ofThisThread() {
    return ProcessorWait(gettid());
}

Duration ProcessorWait::total() const {
    if (thread_ == 0)
        return 0s;
    try {
        // The time on a processor, then the time waiting for one, in nanoseconds, then the number of turns.
        const auto line = readFile(fmt::format("/proc/self/task/{}/schedstat", thread_));
        const auto words = text::splitWords(line);
        if (words.size() >= 2)
            return Duration(parseNumber<std::int64_t>(words[1]).value_or(0));
    } catch (const std::exception&) {
        // The thread has ended.
    }
    return 0s;
}

} // namespace orvane
