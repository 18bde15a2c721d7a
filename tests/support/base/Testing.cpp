#include "support/base/Testing.h"

#include <thread>

namespace orvane::test {

namespace {

constexpr auto patience = 90s;
std::function<void()> idleStep;

} // namespace

void setIdleStep(std::function<void()> step) {
    idleStep = std::move(step);
}

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (idleStep)
            idleStep();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace orvane::test
