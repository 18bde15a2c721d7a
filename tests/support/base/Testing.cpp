#include "support/base/Testing.h"

#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

#include <fstream>
#include <thread>

namespace orvane::test {

namespace {

constexpr auto patience = 90s;
std::function<void()> idleStep;

// How long this thread has waited for a processor. On a busy machine the work that is waited for waits as well, so
// that time does not count against the patience.
std::chrono::nanoseconds timeWithoutProcessor() {
    std::ifstream stat("/proc/thread-self/schedstat");
    std::int64_t running = 0;
    std::int64_t waiting = 0;
    stat >> running >> waiting;
    return std::chrono::nanoseconds(waiting);
}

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
    const auto waitedAtStart = timeWithoutProcessor();
    while (!condition()) {
        const auto waited = timeWithoutProcessor() - waitedAtStart;
        if (std::chrono::steady_clock::now() - start - waited > patience)
            return false;
        if (idleStep)
            idleStep();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace orvane::test
