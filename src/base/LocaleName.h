#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The Chinese name of a locale such as "en_US"; nothing when its language is unknown.
std::optional<std::string> localeName(std::string_view identifier);

} // namespace orvane
