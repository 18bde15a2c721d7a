/*
 * Keeps actions by name under a lock, for a procedure to run as it reaches them.
 */
#include "base/FaultPoints.h"

namespace orvane {

bool isSimulatedFault(const std::exception& error) {
    return dynamic_cast<const SimulatedFault*>(&error) != nullptr;
}

void FaultPoints::run(const std::string& name) const {
    // This copy runs after the lock is released, so an action may block or arm another point.
    if (const auto action = find(name))
        action();
}

std::function<void()> FaultPoints::find(const std::string& name) const {
    const std::scoped_lock lock(mutex_);
    const auto entry = actions_.find(name);
    // A disarmed name keeps its entry, with a null action.
    return entry == actions_.end() ? nullptr : entry->second;
}

void FaultPoints::set(std::string name, std::function<void()> action) {
    const std::scoped_lock lock(mutex_);
    actions_.insert_or_assign(std::move(name), std::move(action));
}

} // namespace orvane
