/*
 * Turns messages into lines of text and back. Each line is a word, a space and the rest, which
 * depends on the word; line() picks the form by the variant's type and parse() by the word.
 */
#include "core/speakers/SpeakerToolkit.h"

#include "base/Json.h"
#include "core/speakers/SpeakerError.h"

#include <charconv>

namespace orvane::SpeakerToolkitProtocol {

namespace {

struct Writer {
    std::string operator()(const Progress& progress) const {
        return fmt::format("progress {} {}\n", progress.done, progress.total);
    }
    std::string operator()(const SpeakerSDKOutput& output) const { return "result " + encodeJson(output) + "\n"; }
    std::string operator()(const Failure& failure) const { return "error " + failure.code + "\n"; }
};

// The whole text must be one number: "12x", an empty text and a value too large for an int all
// fail. A minus sign is accepted.
int number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    require(error == std::errc() && end == text.data() + text.size(), SpeakerError::invalidOutput);
    return value;
}

} // namespace

std::string line(const Message& message) {
    return std::visit(Writer(), message);
}

Message parse(std::string_view text) {
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    const auto space = text.find(' ');
    require(space != std::string_view::npos, SpeakerError::invalidOutput);
    const auto word = text.substr(0, space);
    const auto rest = text.substr(space + 1);
    if (word == "progress") {
        // "progress 3 10" gives 3 and 10. A third number fails too, since number() then gets "10
        // 2" and refuses the space.
        const auto gap = rest.find(' ');
        require(gap != std::string_view::npos, SpeakerError::invalidOutput);
        return Progress{number(rest.substr(0, gap)), number(rest.substr(gap + 1))};
    }
    if (word == "result") {
        try {
            return decodeJson<SpeakerSDKOutput>(rest);
        } catch (const Error<JsonError>&) {
            throw Error(SpeakerError::invalidOutput);
        }
    }
    // The code itself is not compared with the known error words here.
    require(word == "error" && !rest.empty(), SpeakerError::invalidOutput);
    return Failure{std::string(rest)};
}

} // namespace orvane::SpeakerToolkitProtocol
