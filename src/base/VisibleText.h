#pragma once

#include <string>
#include <string_view>

namespace orvane::text {

// Outside text shown on one line as it is stored: its controls, line breaks and bidirectional formatting characters
// are written as \u{XXXX}, so that it can neither start a line nor turn the text around it.
std::string withVisibleControls(std::string_view text);

} // namespace orvane::text
