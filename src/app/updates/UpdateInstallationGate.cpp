/*
 * Postpones an installation with a task that polls the predicate and installs once it holds,
 * unless it was cancelled or the gate has gone.
 */
#include "app/updates/UpdateInstallationGate.h"

namespace orvane {
namespace {

Task<> installWhenIdle(std::weak_ptr<std::function<bool()>> gate, std::function<void()> install) {
    for (;;) {
        // The lock is released before the sleep; held longer, it would keep the predicate alive
        // and hide the end of the gate from the check below.
        if (const auto canInstall = gate.lock(); !canInstall || (*canInstall)())
            break;
        co_await sleepFor(UpdateInstallationGate::pollInterval);
    }
    if (!(co_await currentStopToken()).stop_requested() && !gate.expired())
        install();
}

} // namespace

UpdateInstallationGate::UpdateInstallationGate(ExecutorPtr executor) : executor_(std::move(executor)) {}

UpdateInstallationGate::~UpdateInstallationGate() {
    cancelPending();
}

void UpdateInstallationGate::cancelPending() {
    pending_.cancel();
    pending_ = {};
}

bool UpdateInstallationGate::postpone(std::function<void()> install) {
    cancelPending();
    if (canInstall())
        return false;
    pending_ = spawnLogged(executor_, installWhenIdle(canInstall_, std::move(install)));
    return true;
}

} // namespace orvane
