#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

// Declares an enumeration whose cases are stored under their own names:
//
//     ORVANE_ENUM(CaptureKind, complete, partial, recovered);
//
// Use it at namespace scope. Where a stored word is not an identifier, declare the enumeration by hand and put a
// `constexpr auto rawValues(Kind)` beside it that returns an array of std::string_view in the order of the cases.
#define ORVANE_ENUM(Name, ...)                                                                                         \
    enum class Name { __VA_ARGS__ };                                                                                   \
    [[maybe_unused]] constexpr std::string_view enumName(Name) {                                                       \
        return #Name;                                                                                                  \
    }                                                                                                                  \
    [[maybe_unused]] constexpr auto rawValues(Name) {                                                                  \
        return ::orvane::detail::splitNames<::orvane::detail::countNames(#__VA_ARGS__)>(#__VA_ARGS__);                 \
    }                                                                                                                  \
    static_assert(true)

namespace orvane {

namespace detail {

consteval std::size_t countNames(std::string_view list) {
    return static_cast<std::size_t>(std::ranges::count(list, ',')) + 1;
}

template <std::size_t N>
consteval std::array<std::string_view, N> splitNames(std::string_view list) {
    std::array<std::string_view, N> names;
    for (auto& name : names) {
        list.remove_prefix(list.find_first_not_of(", "));
        name = list.substr(0, list.find_first_of(", "));
        list.remove_prefix(name.size());
    }
    return names;
}

} // namespace detail

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E value) { rawValues(value); };

template <NamedEnum E>
constexpr std::string_view rawValue(E value) {
    return rawValues(value).at(static_cast<std::size_t>(value));
}

template <NamedEnum E>
constexpr auto allCases() {
    std::array<E, rawValues(E{}).size()> cases;
    for (std::size_t index = 0; index < cases.size(); ++index)
        cases[index] = static_cast<E>(index);
    return cases;
}

template <NamedEnum E>
constexpr std::optional<E> fromRawValue(std::string_view word) {
    for (const E value : allCases<E>())
        if (rawValue(value) == word)
            return value;
    return std::nullopt;
}

// Whether `value` equals one of `candidates`.
template <class T, class... Candidates>
constexpr bool isOneOf(const T& value, const Candidates&... candidates) {
    return ((value == candidates) || ...);
}

} // namespace orvane
