#pragma once

#include "base/Date.h"
#include "core/library/AudioDomainError.h"

#include <optional>
#include <string>

namespace orvane {

// A title that the library accepts: trimmed, 1 to 500 characters, none of them a control or format character except
// a zero-width joiner or non-joiner between two visible characters. Store and show value(), never the text that was
// passed in.
class RecordingTitle {
public:
    static constexpr std::size_t maximumCharacters = 500;

    // Fails with invalidTitle.
    explicit RecordingTitle(std::string_view text);
    // The accepted form of `text`; nothing when it is refused.
    static std::optional<std::string> accept(std::string_view text);

    // What a recording is called when nothing names it: 录音 M月d日 HH:mm, in local time.
    static RecordingTitle untitled(Date start);
    // A file's name as a title: tabs and line breaks become spaces and whatever else a title may not hold is left
    // out. A name with nothing left is untitled(start).
    static RecordingTitle fromFileName(std::string_view name, Date start);

    const std::string& value() const { return value_; }

    bool operator==(const RecordingTitle&) const = default;

private:
    std::string value_;
};

} // namespace orvane
