#pragma once

#include <fmt/core.h>

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Ordered by its bytes, which is also the order of its text. The default value is all zeroes.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static Uuid random();
    // Accepts the 36-character form in either case, and nothing else.
    static std::optional<Uuid> parse(std::string_view text);
    // The first 16 bytes of the SHA-256 of `content`, unchanged.
    static Uuid derivedFrom(std::string_view content);

    // The canonical form, in upper case.
    std::string string() const;

    auto operator<=>(const Uuid&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Uuid& id);

} // namespace orvane

template <>
struct std::hash<orvane::Uuid> {
    std::size_t operator()(const orvane::Uuid& id) const noexcept {
        return std::hash<std::string_view>()({reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()});
    }
};

template <>
struct fmt::formatter<orvane::Uuid> {
    constexpr auto parse(format_parse_context& context) { return context.begin(); }
    auto format(const orvane::Uuid& id, format_context& context) const {
        return fmt::format_to(context.out(), "{}", id.string());
    }
};
