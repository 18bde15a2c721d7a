#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orvane {

// `name` as a file of the form whose extension is `extension` (without the dot, in lower case; empty for a form that
// has none). A name that ends in that extension already, in any case, is kept as it was written; one that ends in an
// extension of `others` has it replaced; any other gets `extension` after it, so that 会议.MP3 becomes 会议.MP3.flac.
std::string nameInForm(std::string_view name, std::string_view extension, std::span<const std::string_view> others);

} // namespace orvane
