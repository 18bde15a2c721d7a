/*
 * Runs LeakSanitizer's check on demand in builds that have it, and otherwise does nothing.
 */
#include "support/main/LeakCheck.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#include <sanitizer/lsan_interface.h>
#define ORVANE_LEAK_CHECKED
#endif
#endif

void orvane::test::checkLeaksNow() {
#ifdef ORVANE_LEAK_CHECKED
    __lsan_do_leak_check();
#endif
}
