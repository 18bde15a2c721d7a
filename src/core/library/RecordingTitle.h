#pragma once

#include "core/library/AudioDomainError.h"

#include <optional>
#include <string>

namespace orvane {

// A title that the library accepts: trimmed, 1 to 500 characters, none of them a control character.
// Store and show value(), never the text that was passed in.
class RecordingTitle {
public:
    static constexpr std::size_t maximumCharacters = 500;

    // Fails with invalidTitle.
    explicit RecordingTitle(std::string_view text);
    // The accepted form of `text`; nothing when it is refused.
    static std::optional<std::string> accept(std::string_view text);

    const std::string& value() const { return value_; }

    bool operator==(const RecordingTitle&) const = default;

private:
    std::string value_;
};

} // namespace orvane
