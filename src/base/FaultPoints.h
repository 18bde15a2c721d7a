#pragma once

#include "base/Enum.h"

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace orvane {

// Stands for the death of the process. Whoever catches it lets go of locks and descriptors, and tidies up nothing.
class SimulatedFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool isSimulatedFault(const std::exception& error);

// The named places at which a test may stop or disturb a journalled procedure. The procedure lists its places in an
// ORVANE_ENUM and calls reach() at each; the application never arms one. Thread-safe.
class FaultPoints {
public:
    // Runs what is armed at `point`, if anything, on the caller's thread.
    void reach(NamedEnum auto point) const { run(nameOf(point)); }
    // For a point that switches a behaviour instead of interrupting one.
    bool isArmed(NamedEnum auto point) const { return static_cast<bool>(find(nameOf(point))); }

    // Has `action` run each time `point` is reached. It may block, change files or throw.
    void arm(NamedEnum auto point, std::function<void()> action = [] {}) { set(nameOf(point), std::move(action)); }
    // Has `point` throw SimulatedFault.
    void stopAt(NamedEnum auto point) {
        arm(point, [name = nameOf(point)] { throw SimulatedFault(name); });
    }
    void disarm(NamedEnum auto point) { set(nameOf(point), nullptr); }

private:
    static std::string nameOf(NamedEnum auto point) {
        return std::string(enumName(point)).append(".").append(rawValue(point));
    }

    void run(const std::string& name) const;
    std::function<void()> find(const std::string& name) const;
    void set(std::string name, std::function<void()> action);

    mutable std::mutex mutex_;
    std::map<std::string, std::function<void()>> actions_;
};

} // namespace orvane
