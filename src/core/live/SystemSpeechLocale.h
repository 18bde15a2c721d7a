#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// The locale identifiers of speech recognizers.
namespace orvane::SystemSpeechLocale {

inline constexpr std::string_view fallback = "zh_CN";

// With "_" for every "-". A malformed identifier is ProviderConfigurationError::invalidBinding.
std::string canonical(std::string_view identifier);

// Which of `supported` to offer a user whose locale is `current`; nothing when none is well formed.
std::optional<std::string> preferred(std::span<const std::string> supported, std::string_view current);

std::string displayName(std::string_view identifier);

} // namespace orvane::SystemSpeechLocale
