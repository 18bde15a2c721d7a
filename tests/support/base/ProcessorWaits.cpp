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

} // namespace

bool sleeping(pid_t id) {
    std::string stat;
    std::getline(std::ifstream("/proc/self/task/" + std::to_string(id) + "/stat"), stat);
    const auto end = stat.rfind(')');
    return end != std::string::npos && stat.substr(end + 2, 1) == "S";
}

ProcessorWaits::ProcessorWaits() : lastLook_(std::chrono::steady_clock::now()) {
    lookAt(std::to_string(getpid()), last_);
}

std::chrono::nanoseconds ProcessorWaits::leftOut() {
    lookIfDue();
    return leftOut_;
}

std::chrono::nanoseconds ProcessorWaits::couldRun() {
    lookIfDue();
    return couldRun_;
}

void ProcessorWaits::lookIfDue() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastLook_ < std::chrono::milliseconds(100))
        return;
    Waits threads;
    lookAt(std::to_string(getpid()), threads);
    // A thread that was not there at the last look waited only since.
    std::chrono::nanoseconds longest{0};
    for (const auto& [thread, waited] : threads) {
        const auto before = last_.find(thread);
        longest = std::max(longest, waited - (before == last_.end() ? std::chrono::nanoseconds(0) : before->second));
    }
    const auto waited = std::min<std::chrono::nanoseconds>(longest, now - lastLook_);
    leftOut_ += waited;
    couldRun_ += now - lastLook_ - waited;
    last_ = std::move(threads);
    lastLook_ = now;
}

RunningTime::RunningTime() : start_(std::chrono::steady_clock::now()) {}

bool RunningTime::passed(std::chrono::nanoseconds limit) {
    return couldRun() > limit || clock() > clockTimesLimit * limit;
}

} // namespace orvane::test
