#pragma once

#include "base/Error.h"

#include <cmath>

namespace orvane {

ORVANE_ENUM(TimeRangeError, invalidBounds);

// A span of a recording in seconds, closed at its start and open at its end. It may be empty.
class TimeRange {
public:
    TimeRange(double start, double end) : start_(start), end_(end) {
        require(start >= 0 && start <= end && std::isfinite(end), TimeRangeError::invalidBounds);
    }

    double start() const { return start_; }
    double end() const { return end_; }
    double duration() const { return end_ - start_; }
    bool contains(double time) const { return start_ <= time && time < end_; }

    bool operator==(const TimeRange&) const = default;

private:
    double start_;
    double end_;
};

} // namespace orvane
