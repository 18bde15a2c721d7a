/*
 * Polls conditions against a limit that discounts waits for a processor, and reads heap use from
 * the sanitizer's allocator or the C library's.
 */
#include "support/base/Testing.h"

#include "support/base/ProcessorWaits.h"

#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

#include <thread>

namespace orvane::test {

namespace {

// RunningTime gives up after 90 s in which work could run, or 360 s of the clock.
constexpr auto patience = 90s;
std::function<void()> idleStep;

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
    RunningTime time;
    // A condition that already holds returns true without an idle step.
    while (!condition()) {
        if (time.passed(patience))
            return false;
        if (idleStep)
            idleStep();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace orvane::test
