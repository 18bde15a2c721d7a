#include "support/base/ProcessorWaits.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace orvane::test {

namespace {

using Waits = std::map<std::string, std::chrono::nanoseconds>;

// How long a thread has waited for a processor, from its line of /proc/<pid>/task/<tid>/schedstat.
std::chrono::nanoseconds timeWithoutProcessor(const std::filesystem::path& schedstat) {
    std::ifstream stat(schedstat);
    std::int64_t running = 0;
    std::int64_t waiting = 0;
    stat >> running >> waiting;
    return std::chrono::nanoseconds(waiting);
}

// The threads of a process and of its descendants, which each thread's `children` lists. A process that ends while it
// is read is left out.
void lookAt(const std::filesystem::path& process, Waits& waits) {
    std::vector<std::string> children;
    std::error_code ignored;
    for (const auto& thread : std::filesystem::directory_iterator(process / "task", ignored)) {
        waits.emplace(thread.path().filename().string(), timeWithoutProcessor(thread.path() / "schedstat"));
        std::ifstream list(thread.path() / "children");
        for (std::string child; list >> child;)
            children.push_back(child);
    }
    for (const auto& child : children)
        lookAt(std::filesystem::path("/proc") / child, waits);
}

Waits look() {
    Waits waits;
    lookAt("/proc/self", waits);
    return waits;
}

} // namespace

ProcessorWaits::ProcessorWaits() : start_(look()), lastLook_(std::chrono::steady_clock::now()) {}

std::chrono::nanoseconds ProcessorWaits::longest() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastLook_ < std::chrono::milliseconds(100))
        return longest_;
    lastLook_ = now;
    for (const auto& [thread, waited] : look()) {
        const auto before = start_.find(thread);
        longest_ = std::max(longest_, waited - (before == start_.end() ? std::chrono::nanoseconds(0) : before->second));
    }
    return longest_;
}

} // namespace orvane::test
