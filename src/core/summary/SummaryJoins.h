#pragma once

#include <span>
#include <string_view>
#include <vector>

// How the pieces of a transcript (a provider's chunks, a live transcript's sentences) read one after another. The
// window starts each piece on a line of its own; joined as they stand, the last word of one would run into the first
// of the next ("second 50.Block 18").
namespace orvane::SummaryJoins {

inline constexpr std::string_view lineBreak = "\n";

// For each text, whether a line break belongs at its end: where a later text that is not blank follows it and the
// whitespace on either side of their join holds no line break. A blank text takes none and is passed over.
std::vector<bool> lineBreaksAfter(std::span<const std::string_view> texts);

// The texts one after another, with those line breaks.
std::string joined(std::span<const std::string_view> texts);

} // namespace orvane::SummaryJoins
