#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane {

// A stretch of recognized text, in seconds.
struct TimedPhrase {
    std::string text;
    double start = 0;
    double end = 0;

    // Cuts `text` at punctuation, pauses and the speaker `switches`. `times` says when each token begins.
    // Nothing when the tokens and times do not account for the text.
    static std::optional<std::vector<TimedPhrase>> split(std::string_view text, std::span<const std::string> tokens,
                                                         std::span<const double> times,
                                                         std::span<const double> switches);

    bool operator==(const TimedPhrase&) const = default;
};

} // namespace orvane
