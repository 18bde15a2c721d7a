#include "platform/process/ThreadPriority.h"

#include "base/Numbers.h"
#include "base/Text.h"
#include "platform/files/Files.h"

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace orvane {

namespace {

// Far enough below the rest that ten such threads weigh about as much as one other.
constexpr int givingWayNiceness = 10;

constexpr double claimedAbove = 0.5;
constexpr double releasedAt = 0.1;

struct Claims {
    std::mutex mutex;
    std::condition_variable_any released;
    int held = 0;
};

Claims& claims() {
    static Claims shared;
    return shared;
}

} // namespace

void giveWayOnThisThread() {
    // On Linux the niceness of a thread id is that thread's own.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), givingWayNiceness);
}

ProcessorClaim::ProcessorClaim() {
    const std::scoped_lock lock(claims().mutex);
    ++claims().held;
}

ProcessorClaim::~ProcessorClaim() {
    auto& shared = claims();
    {
        const std::scoped_lock lock(shared.mutex);
        --shared.held;
    }
    shared.released.notify_all();
}

void waitWhileClaimed(const std::stop_token& stop, Duration longest) {
    auto& shared = claims();
    std::unique_lock lock(shared.mutex);
    shared.released.wait_for(lock, stop, longest, [&] { return shared.held == 0; });
}

bool isProcessorClaimed() {
    const std::scoped_lock lock(claims().mutex);
    return claims().held > 0;
}

void BacklogClaim::follow(double queuedSeconds) {
    if (!claim_ && queuedSeconds > claimedAbove)
        claim_.emplace();
    else if (claim_ && queuedSeconds <= releasedAt)
        claim_.reset();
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
