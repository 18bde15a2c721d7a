#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace orvane {

// A moment on the wall clock. It is stored as it is held, so a date read back equals the one written.
struct Date {
    double secondsSince1970 = 0;

    static Date now();

    Date operator+(double seconds) const { return {secondsSince1970 + seconds}; }
    double operator-(Date earlier) const { return secondsSince1970 - earlier.secondsSince1970; }
    auto operator<=>(const Date&) const = default;
};

// In the local time zone and the zh_CN locale. `pattern` is a Unicode date pattern, such as "M月d日 HH:mm".
std::string formatDate(Date date, std::string_view pattern);

// In UTC to the second: 2026-01-31T09:30:00Z.
std::string formatIso8601(Date date);

// The number of the local calendar day: consecutive days have consecutive numbers.
int localDayNumber(Date date);

} // namespace orvane
