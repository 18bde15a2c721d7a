#pragma once

#include <functional>
#include <utility>

namespace orvane {

// Runs an action when it goes out of scope, unless dismissed. The action must not throw.
// Also serves as the handle of a subscription, a timer or a hold: dropping it ends what it stands for.
class [[nodiscard]] ScopeExit {
public:
    ScopeExit() = default;
    explicit ScopeExit(std::move_only_function<void()> action) : action_(std::move(action)) {}
    ScopeExit(ScopeExit&& other) noexcept : action_(std::exchange(other.action_, nullptr)) {}
    ScopeExit& operator=(ScopeExit&& other) noexcept {
        if (this != &other) {
            reset();
            action_ = std::exchange(other.action_, nullptr);
        }
        return *this;
    }
    ~ScopeExit() { reset(); }

    // Runs the action now.
    void reset() {
        if (auto action = std::exchange(action_, nullptr))
            action();
    }
    void dismiss() { action_ = nullptr; }
    explicit operator bool() const { return static_cast<bool>(action_); }

private:
    std::move_only_function<void()> action_;
};

} // namespace orvane
