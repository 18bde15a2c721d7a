#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Text is UTF-8. A "character" is a grapheme cluster, a "scalar" a Unicode code point. Every function takes
// ill-formed text too and reads each ill-formed sequence as U+FFFD. A returned view points into the argument.
namespace orvane::text {

bool isValidUtf8(std::string_view text);
std::string repairUtf8(std::string_view text);

std::u32string scalars(std::string_view text);
std::string fromScalars(std::u32string_view scalars);

// The Unicode White_Space property: spaces, tabs and line breaks.
bool isWhitespace(char32_t scalar);
// U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isNewline(char32_t scalar);
// The general categories Cc and Cf.
bool isControl(char32_t scalar);
// The general categories L, M and N.
bool isAlphanumeric(char32_t scalar);

using ScalarTest = bool (*)(char32_t);
bool containsScalar(std::string_view text, ScalarTest test);
// Without the scalars at either end that pass `test`.
std::string_view trim(std::string_view text, ScalarTest test = isWhitespace);
// Whether `text` holds nothing but white space.
bool isBlank(std::string_view text);

// Scalars between any two of which one character ends and another begins: none is a mark, joiner, selector or a
// control that joins another, as a carriage return joins the line feed after it. A text made of them alone has one
// character for each scalar.
bool standsAlone(char32_t scalar);
std::vector<std::string_view> characters(std::string_view text);
std::size_t characterCount(std::string_view text);
// The first or last `count` characters, or all when there are fewer.
std::string_view prefix(std::string_view text, std::size_t count);
std::string_view suffix(std::string_view text, std::size_t count);
// The longest run of whole characters from the start that fits `byteCount` bytes.
std::string_view prefixWithinBytes(std::string_view text, std::size_t byteCount);

// Case mappings that do not depend on the locale.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
std::string caseFolded(std::string_view text);

// Normalization form C: canonically equivalent texts give the same bytes.
std::string composed(std::string_view text);

// The order of names in a list: zh_CN collation with digits as numbers, so 录音 2 comes before 录音 10.
// Negative, zero or positive.
int compareNatural(std::string_view a, std::string_view b);
// Bytes that order as compareNatural() does; cheaper when sorting many texts.
std::string naturalSortKey(std::string_view text);

// Every piece between separators, also the empty ones.
std::vector<std::string_view> split(std::string_view text, std::string_view separator);
// The non-empty pieces between scalars that pass `test`.
std::vector<std::string_view> splitWords(std::string_view text, ScalarTest test = isWhitespace);
std::string replaceAll(std::string_view text, std::string_view target, std::string_view replacement);
// Outside text shown on one line as it is stored: its controls, line breaks, bidirectional formatting characters and
// the invisible format characters that stand alone are written as \u{XXXX}, so that it can neither start a line nor
// turn the text around it, and no part of it shows as nothing.
std::string withVisibleControls(std::string_view text);
// Whether the text would draw nothing at all: it holds only spaces, fillers, blank patterns and characters that show
// nothing of their own.
bool drawsNothing(std::string_view text);
// Every scalar written as \u{XXXX}.
std::string escaped(std::string_view text);

template <class Range>
std::string join(const Range& pieces, std::string_view separator) {
    std::string joined;
    std::string_view before;
    for (const auto& piece : pieces) {
        joined.append(before).append(piece);
        before = separator;
    }
    return joined;
}

} // namespace orvane::text
