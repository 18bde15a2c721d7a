/*
 * Checks and trims names; isValidName() only turns the exception of validateName() into false, so
 * the two always agree.
 */
#include "core/speakers/SpeakerRules.h"

#include "base/Text.h"

namespace orvane::SpeakerRules {

std::string validateName(std::string_view name) {
    const auto trimmed = text::trim(name);
    // The size limit counts bytes after trimming, but control characters are looked for in the
    // untrimmed name.
    require(!trimmed.empty() && trimmed.size() <= maximumNameBytes && text::isValidUtf8(name) &&
                !text::containsScalar(name, text::isControl),
            SpeakerError::invalidProfile);
    return std::string(trimmed);
}

bool isValidName(std::string_view name) {
    try {
        validateName(name);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace orvane::SpeakerRules
