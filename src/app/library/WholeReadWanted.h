#pragma once

#include "base/Uuid.h"

#include <mutex>
#include <optional>

namespace orvane {

// The recording that the list's reads keep whole rather than outlined: set as the selection changes, read by the list
// on its worker.
class WholeReadWanted {
public:
    void set(std::optional<Uuid> id) {
        const std::scoped_lock lock(mutex_);
        id_ = id;
    }
    std::optional<Uuid> get() const {
        const std::scoped_lock lock(mutex_);
        return id_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Uuid> id_;
};

} // namespace orvane
