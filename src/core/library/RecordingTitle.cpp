#include "core/library/RecordingTitle.h"

#include "base/Text.h"

#include <algorithm>
#include <ranges>

namespace orvane {

namespace {

bool isJoiner(char32_t scalar) {
    return scalar == U'\u200C' || scalar == U'\u200D';
}

bool isVisible(char32_t scalar) {
    return !text::isControl(scalar) && !text::isWhitespace(scalar);
}

bool isTag(char32_t scalar) {
    return scalar >= U'\U000E0020' && scalar <= U'\U000E007F';
}

constexpr char32_t cancelTag = U'\U000E007F';

// The flags of England, Scotland and Wales are a black flag followed by tags that spell the region and a cancel tag
// that ends them. Only a whole such run after a visible character draws anything.
bool endsTagSequence(std::u32string_view scalars, std::size_t index) {
    auto first = index;
    while (first > 0 && isTag(scalars[first - 1]))
        --first;
    auto end = index;
    while (end < scalars.size() && isTag(scalars[end]))
        ++end;
    const auto run = scalars.substr(first, end - first);
    return first > 0 && isVisible(scalars[first - 1]) && run.size() >= 2 && run.back() == cancelTag &&
           std::ranges::count(run, cancelTag) == 1;
}

// Persian spells many words with a non-joiner, and emoji such as 👩‍💻 are held together by joiners. Between two
// visible characters a joiner only shapes them; anywhere else it, like every other control or format character, would
// hide in the title or turn the text around it.
bool mayStandAt(std::u32string_view scalars, std::size_t index) {
    const char32_t scalar = scalars[index];
    if (!text::isControl(scalar))
        return true;
    if (isTag(scalar))
        return endsTagSequence(scalars, index);
    return isJoiner(scalar) && index > 0 && index + 1 < scalars.size() && isVisible(scalars[index - 1]) &&
           isVisible(scalars[index + 1]);
}

bool mayStandAnywhere(std::u32string_view scalars) {
    return std::ranges::all_of(std::views::iota(std::size_t{0}, scalars.size()),
                               [&](std::size_t index) { return mayStandAt(scalars, index); });
}

// Tabs and line breaks, also the line and paragraph separators, separate words: one space for each run of them.
std::u32string withSpacedBreaks(std::u32string_view name) {
    std::u32string spaced;
    for (const char32_t scalar : name) {
        if ((!text::isControl(scalar) && !text::isNewline(scalar)) || isJoiner(scalar) || isTag(scalar))
            spaced += scalar;
        else if (text::isWhitespace(scalar) && !spaced.ends_with(U' '))
            spaced += U' ';
    }
    return spaced;
}

bool isSeparator(char32_t scalar) {
    return scalar == U'\u2028' || scalar == U'\u2029';
}

// The line and paragraph separators are neither controls nor line feeds, yet they break a title over lines. As in a
// file name, each run of them is one space.
std::string withSpacedSeparators(std::string title) {
    if (!title.contains("\u2028") && !title.contains("\u2029"))
        return title;
    std::u32string spaced;
    for (const char32_t scalar : text::scalars(title)) {
        if (!isSeparator(scalar))
            spaced += scalar;
        else if (!spaced.ends_with(U' '))
            spaced += U' ';
    }
    return text::fromScalars(spaced);
}

} // namespace

RecordingTitle::RecordingTitle(std::string_view text) {
    auto accepted = accept(text);
    require(accepted.has_value(), AudioDomainError::invalidTitle);
    value_ = std::move(*accepted);
}

std::optional<std::string> RecordingTitle::accept(std::string_view text) {
    auto title = withSpacedSeparators(text::repairUtf8(text::trim(text)));
    // A character takes at least a byte, so a short title need not be segmented.
    const bool tooLong = title.size() > maximumCharacters && text::characterCount(title) > maximumCharacters;
    if (title.empty() || tooLong || !mayStandAnywhere(text::scalars(title)))
        return std::nullopt;
    return title;
}

RecordingTitle RecordingTitle::untitled(Date start) {
    return RecordingTitle("录音 " + formatDate(start, "M月d日 HH:mm"));
}

RecordingTitle RecordingTitle::fromFileName(std::string_view name, Date start) {
    const auto spaced = withSpacedBreaks(text::scalars(name));
    std::u32string kept;
    for (std::size_t index = 0; index < spaced.size(); ++index)
        if (mayStandAt(spaced, index))
            kept += spaced[index];
    const auto title = accept(text::fromScalars(kept));
    return title ? RecordingTitle(*title) : untitled(start);
}

} // namespace orvane
