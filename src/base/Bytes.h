#pragma once

#include <optional>
#include <ranges>
#include <string>
#include <string_view>

// Binary data is held in std::string, like text.
namespace orvane {

// The memory of contiguous plain values, such as samples.
template <std::ranges::contiguous_range Range>
std::string_view bytesOf(const Range& values) {
    return {reinterpret_cast<const char*>(std::ranges::data(values)),
            std::ranges::size(values) * sizeof(std::ranges::range_value_t<Range>)};
}

std::string encodeBase64(std::string_view bytes);
// Accepts only the standard alphabet with its padding.
std::optional<std::string> decodeBase64(std::string_view text);

} // namespace orvane
