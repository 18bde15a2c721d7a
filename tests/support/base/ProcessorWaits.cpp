#include "support/base/ProcessorWaits.h"

#include <unistd.h>

#include <algorithm>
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

// Each thread of a process and of its descendants, which each thread's `children` lists, keyed by "pid/tid". A
// process that ends while it is read is left out.
void lookAt(const std::string& process, Waits& threads) {
    std::vector<std::string> children;
    std::error_code ignored;
    for (const auto& thread : std::filesystem::directory_iterator("/proc/" + process + "/task", ignored)) {
        threads.emplace(process + "/" + thread.path().filename().string(),
                        timeWithoutProcessor(thread.path() / "schedstat"));
        std::ifstream list(thread.path() / "children");
        for (std::string child; list >> child;)
            children.push_back(child);
    }
    for (const auto& child : children)
        lookAt(child, threads);
}

std::string processOf(const std::string& thread) {
    return thread.substr(0, thread.find('/'));
}

} // namespace

ProcessorWaits::ProcessorWaits() : lastLook_(std::chrono::steady_clock::now()) {
    lookAt(std::to_string(getpid()), start_);
}

ProcessorWaits::Waits ProcessorWaits::look() const {
    Waits threads;
    lookAt(std::to_string(getpid()), threads);
    Waits programs;
    for (const auto& [thread, waited] : threads) {
        const auto before = start_.find(thread);
        auto& longest = programs[processOf(thread)];
        longest = std::max(longest, waited - (before == start_.end() ? std::chrono::nanoseconds(0) : before->second));
    }
    return programs;
}

std::chrono::nanoseconds ProcessorWaits::longest() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastLook_ < std::chrono::milliseconds(100))
        return longest_;
    lastLook_ = now;
    auto programs = look();
    for (const auto& [program, waited] : running_)
        if (!programs.contains(program))
            ended_ += waited;
    running_ = std::move(programs);
    std::chrono::nanoseconds running{0};
    for (const auto& [program, waited] : running_)
        running = std::max(running, waited);
    longest_ = std::max(longest_, ended_ + running);
    return longest_;
}

} // namespace orvane::test
