/*
 * Works out which transcript pieces need a newline after them and glues the pieces together with
 * those newlines. lineBreaksAfter() decides and joined() only applies its answer, so the two
 * agree.
 */
#include "core/summary/SummaryJoins.h"

#include "base/Text.h"

#include <optional>

namespace orvane::SummaryJoins {

namespace {

constexpr std::string_view spaces = " \t\r\n";

bool breaksLine(std::string_view before, std::string_view after) {
    const auto trailing = before.substr(before.find_last_not_of(spaces) + 1);
    const auto leading = after.substr(0, after.find_first_not_of(spaces));
    return trailing.contains('\n') || leading.contains('\n');
}

} // namespace

std::vector<bool> lineBreaksAfter(std::span<const std::string_view> texts) {
    std::vector<bool> breaks(texts.size(), false);
    std::optional<std::size_t> previous;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        if (text::isBlank(texts[index]))
            continue;
        if (previous && !breaksLine(texts[*previous], texts[index]))
            breaks[*previous] = true;
        // Blank texts leave this alone, so a break lands on the last text with words: "a", "", "b"
        // give true, false, false and join as "a", newline, "b".
        previous = index;
    }
    return breaks;
}

std::string joined(std::span<const std::string_view> texts) {
    const auto breaks = lineBreaksAfter(texts);
    std::string whole;
    for (std::size_t index = 0; index < texts.size(); ++index)
        whole.append(texts[index]).append(breaks[index] ? lineBreak : "");
    return whole;
}

} // namespace orvane::SummaryJoins
