#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// Tests for the bytes of protocols and identifiers. Unlike <cctype>, they do not depend on the locale.
namespace orvane::ascii {

constexpr bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr bool isAlphanumeric(char c) {
    return isLetter(c) || isDigit(c);
}

// Whether `text` holds nothing but letters, digits and the bytes of `others`.
constexpr bool isAlphanumericOr(std::string_view text, std::string_view others) {
    return std::ranges::all_of(text, [&](char c) { return isAlphanumeric(c) || others.contains(c); });
}

// Whether every byte is printable and not a space.
constexpr bool isVisible(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '!' && c <= '~'; });
}

inline std::string lowercased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

} // namespace orvane::ascii
