#include "core/library/RecordingTitle.h"

#include "base/Text.h"

namespace orvane {

RecordingTitle::RecordingTitle(std::string_view text) {
    auto accepted = accept(text);
    require(accepted.has_value(), AudioDomainError::invalidTitle);
    value_ = std::move(*accepted);
}

std::optional<std::string> RecordingTitle::accept(std::string_view text) {
    auto title = text::repairUtf8(text::trim(text));
    // A character takes at least a byte, so a short title need not be segmented.
    const bool tooLong = title.size() > maximumCharacters && text::characterCount(title) > maximumCharacters;
    if (title.empty() || tooLong || text::containsScalar(title, text::isControl))
        return std::nullopt;
    return title;
}

} // namespace orvane
