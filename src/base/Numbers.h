#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>

namespace orvane {

// The whole of `text` as a decimal number, whatever the locale; nothing when it is out of range or has more in it.
template <class Number>
std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Truncates toward zero, stopping at the type's limits. NaN gives 0.
template <std::integral Integer>
Integer saturate(double value) {
    using Limits = std::numeric_limits<Integer>;
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(Limits::max()))
        return Limits::max();
    return value <= static_cast<double>(Limits::min()) ? Limits::min() : static_cast<Integer>(value);
}

template <std::integral Integer>
std::optional<Integer> checkedAdd(Integer a, Integer b) {
    Integer result;
    return __builtin_add_overflow(a, b, &result) ? std::nullopt : std::optional(result);
}

} // namespace orvane
