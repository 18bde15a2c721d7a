/*
 * Matches recognizer tokens against the recognized text and cuts that text into phrases that carry
 * the times of their words. One pass over the tokens moves a position through the text, and
 * wherever a cut is allowed it weighs punctuation, the gap before the next token and the speaker
 * switches. A token that does not fit the text ends the pass without a result.
 */
#include "core/speech/TimedPhrase.h"

#include "base/Text.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr std::u32string_view punctuation = U"。？！?!；;，,、.";
constexpr std::u32string_view sentenceEnds = U"。？！?!；;";
constexpr std::u32string_view clauseEnds = U"，,";

constexpr double switchLead = 0.35;
constexpr double switchGap = 0.45;
constexpr double pauseSeconds = 0.65;
constexpr double longClause = 4.0;

std::string trimmed(std::u32string_view scalars) {
    return std::string(text::trim(text::fromScalars(scalars)));
}

std::size_t skipWhitespace(std::u32string_view scalars, std::size_t position) {
    while (position < scalars.size() && text::isWhitespace(scalars[position]))
        ++position;
    return position;
}

bool endsPhrase(char32_t last, double start, double lastWord, double next, std::span<const double> switches) {
    const auto switchesAfter = [&](double from) {
        return std::ranges::any_of(switches, [&](double time) { return from < time && time <= next; });
    };
    const double gap = next - lastWord;
    if (sentenceEnds.contains(last) || gap >= pauseSeconds)
        return true;
    if (clauseEnds.contains(last))
        return switchesAfter(lastWord - switchLead) || lastWord - start > longClause;
    return gap > switchGap && switchesAfter(lastWord);
}

} // namespace

std::optional<std::vector<TimedPhrase>> TimedPhrase::split(std::string_view text, std::span<const std::string> tokens,
                                                           std::span<const double> times,
                                                           std::span<const double> switches) {
    // The negated comparison also turns down a first time that is NaN.
    if (times.empty() || tokens.size() != times.size() || !(times.front() >= 0) || !std::isfinite(times.back()) ||
        times.back() <= times.front() || !std::ranges::is_sorted(times))
        return std::nullopt;

    const std::u32string scalars = text::scalars(text);
    const std::u32string_view whole = scalars;
    std::vector<TimedPhrase> phrases;
    std::size_t position = 0, phraseBegin = 0;
    double start = times.front(), lastWord = start;
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        const std::u32string piece = text::scalars(text::trim(text::replaceAll(tokens[index], "▁", " ")));
        if (piece.empty())
            continue;
        position = skipWhitespace(whole, position);
        if (!whole.substr(position).starts_with(piece))
            return std::nullopt;
        position += piece.size();
        if (piece.find_first_not_of(punctuation) != std::u32string::npos)
            lastWord = times[index];

        const std::size_t following = skipWhitespace(whole, position);
        // Both sides of a cut need a length above zero, so the next phrase must start before the
        // last time. Punctuation that follows stays with this phrase: "？！" is not cut between its
        // marks.
        const bool mayCut = index + 1 < times.size() && lastWord > start && times[index + 1] < times.back() &&
                            following < whole.size() && !punctuation.contains(whole[following]);
        if (mayCut && endsPhrase(piece.back(), start, lastWord, times[index + 1], switches)) {
            phrases.push_back({trimmed(whole.substr(phraseBegin, position - phraseBegin)), start, lastWord});
            phraseBegin = position;
            start = times[index + 1];
        }
    }
    std::string tail = trimmed(whole.substr(phraseBegin));
    if (position != whole.size() || tail.empty())
        return std::nullopt;
    // In a tail of one word `lastWord` equals `start`, so the last token's time ends it.
    phrases.push_back({std::move(tail), start, lastWord > start ? lastWord : times.back()});
    return phrases;
}

} // namespace orvane
