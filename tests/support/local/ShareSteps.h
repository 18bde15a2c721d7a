#pragma once

#include "base/Enum.h"
#include "platform/files/Files.h"

#include <chrono>
#include <functional>

namespace orvane::test {

// The steps of an erase of a shared recording and of a 不共享 as the folders show them, in their order: the erase's
// quarantine folder made and its lease renamed into place; the note of a take-back made and renamed in, the
// withdrawal beside the store renamed in, and the first audio file moved out of agents' reach.
ORVANE_ENUM(ShareStep, quarantineMade, leasePlaced, takeBackNoting, takeBackNoted, withdrawalWritten, audioWithdrawn);

// Where a step shows itself: a folder, and the events in it that may be the step, one after the other. An event that
// `descends` names the folder in which the next is looked for.
struct StepSign {
    struct Event {
        std::uint32_t kinds = 0;
        std::function<bool(std::string_view)> names;
        bool descends = false;
    };
    Path folder;
    std::vector<Event> events;
};

// Of the library in `root`, and of the shared folder `share`.
StepSign signOf(ShareStep step, const Path& root, const Path& share);

// Watches for a step from before anything takes it, so that the one who watches can kill a program the moment the
// step is seen.
class StepWatch {
public:
    explicit StepWatch(StepSign sign);

    // Whether the step has been seen, waiting for it up to `wait`.
    bool seen(std::chrono::milliseconds wait);
    // The same, for a process that does nothing else meanwhile.
    bool await(std::chrono::milliseconds patience);

private:
    void watch(const Path& folder, std::uint32_t kinds);
    // Whether that was the last of the step's events.
    bool advance(const std::string& name);

    StepSign sign_;
    FileDescriptor events_;
    Path folder_ = sign_.folder;
    int watched_ = -1;
    std::size_t next_ = 0;
};

} // namespace orvane::test
