/*
 * Turns seconds into text for positions and lengths; both functions take their parts from split()
 * and show a placeholder when it returns nothing.
 */
#include "core/library/TimeFormatting.h"

#include <fmt/core.h>

#include <cstdint>
#include <optional>

namespace orvane::TimeFormatting {

namespace {

struct ClockTime {
    std::int64_t hours;
    std::int64_t minutes;
    std::int64_t seconds;
};

std::optional<ClockTime> split(double seconds) {
    // Written so that NaN fails too. From 2^63 on, the cast below would be undefined.
    if (!(seconds >= 0 && seconds < 0x1p63))
        return std::nullopt;
    // Fractions are cut, not rounded: 3725.9 gives 1, 2 and 5.
    const auto whole = static_cast<std::int64_t>(seconds);
    return ClockTime{whole / 3600, whole / 60 % 60, whole % 60};
}

} // namespace

std::string timestamp(double seconds) {
    const auto time = split(seconds);
    if (!time)
        return "--:--";
    if (time->hours == 0)
        return fmt::format("{:02}:{:02}", time->minutes, time->seconds);
    return fmt::format("{}:{:02}:{:02}", time->hours, time->minutes, time->seconds);
}

// From an hour on, seconds are dropped: 3659 gives 1 小时.
std::string duration(double seconds) {
    const auto time = split(seconds);
    if (!time)
        return "时长未知";
    if (time->hours > 0 && time->minutes > 0)
        return fmt::format("{} 小时 {} 分", time->hours, time->minutes);
    if (time->hours > 0)
        return fmt::format("{} 小时", time->hours);
    if (time->minutes > 0)
        return fmt::format("{} 分 {} 秒", time->minutes, time->seconds);
    return fmt::format("{} 秒", time->seconds);
}

} // namespace orvane::TimeFormatting
