#include "support/base/Testing.h"

#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace orvane::test {

namespace {

constexpr auto patience = 90s;
std::function<void()> idleStep;

// How long a thread has waited for a processor, from its line of /proc/self/task/<tid>/schedstat.
std::chrono::nanoseconds timeWithoutProcessor(const std::filesystem::path& schedstat) {
    std::ifstream stat(schedstat);
    std::int64_t running = 0;
    std::int64_t waiting = 0;
    stat >> running >> waiting;
    return std::chrono::nanoseconds(waiting);
}

// On a busy machine the work that is waited for waits for a processor as well, and work that gives way to the rest of
// the machine (a recognizer on this computer, say) waits longest: the time that the thread of this program which
// waited longest spent waiting does not count against the patience. Threads are looked at every 100 ms, which
// costs little beside what is waited for.
class TimeWithoutProcessor {
public:
    TimeWithoutProcessor() { start_ = look(); }

    std::chrono::nanoseconds longest() {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastLook_ < 100ms)
            return longest_;
        lastLook_ = now;
        for (const auto& [thread, waited] : look()) {
            const auto before = start_.find(thread);
            longest_ = std::max(longest_, waited - (before == start_.end() ? 0ns : before->second));
        }
        return longest_;
    }

private:
    static std::map<std::string, std::chrono::nanoseconds> look() {
        std::map<std::string, std::chrono::nanoseconds> waits;
        std::error_code ignored;
        for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task", ignored))
            waits.emplace(thread.path().filename().string(), timeWithoutProcessor(thread.path() / "schedstat"));
        return waits;
    }

    std::map<std::string, std::chrono::nanoseconds> start_;
    std::chrono::steady_clock::time_point lastLook_ = std::chrono::steady_clock::now();
    std::chrono::nanoseconds longest_{0};
};

} // namespace

std::int64_t heapBytesInUse() {
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<std::int64_t>(mallinfo2().uordblks);
#endif
}

void setIdleStep(std::function<void()> step) {
    idleStep = std::move(step);
}

bool waitUntil(const std::function<bool()>& condition) {
    const auto start = std::chrono::steady_clock::now();
    TimeWithoutProcessor waits;
    while (!condition()) {
        if (std::chrono::steady_clock::now() - start - waits.longest() > patience)
            return false;
        if (idleStep)
            idleStep();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace orvane::test
