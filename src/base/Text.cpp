/*
 * Reads UTF-8 as scalars and as grapheme clusters, and builds trimming, cutting, case mapping,
 * collation and escaping on that. Scalar loops advance a byte offset through nextScalar(), which
 * turns ill-formed input into U+FFFD. Functions that deal in characters hand a callback to
 * forEachCharacter(), which sends only the difficult stretches through ICU's break iterator. The
 * break iterator and the collator are kept per thread, and check() turns a failed ICU status into
 * an exception.
 */
#include "base/Text.h"

#include <fmt/format.h>
#include <unicode/brkiter.h>
#include <unicode/casemap.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace orvane::text {

namespace {

void check(UErrorCode status) {
    if (U_FAILURE(status))
        throw std::runtime_error(u_errorName(status));
}

// Decodes the scalar at `offset` and moves past it. An ill-formed sequence gives a negative value.
UChar32 decode(std::string_view text, std::size_t& offset) {
    UChar32 scalar = 0;
    // The macro reads a byte before it looks at the length, so `offset` must be below text.size().
    // It moves on by at least one byte even over ill-formed input, which is what ends the callers'
    // loops.
    U8_NEXT(text.data(), offset, text.size(), scalar);
    return scalar;
}

char32_t nextScalar(std::string_view text, std::size_t& offset) {
    const auto scalar = decode(text, offset);
    return scalar < 0 ? U'\uFFFD' : static_cast<char32_t>(scalar);
}

bool hasCategory(char32_t scalar, std::uint32_t mask) {
    // The macro gives a single bit for the scalar's general category, so `mask` may join several
    // categories.
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & mask) != 0;
}

// Calls `visit(end)` with the end offset of each character, as the break iterator finds them, until it returns false.
template <class Visit>
bool forEachBrokenCharacter(std::string_view text, Visit visit) {
    UErrorCode status = U_ZERO_ERROR;
    // setText() changes the iterator, so threads cannot share one. It is created on a thread's
    // first call and reused after that.
    thread_local const std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // The UText lets the iterator read the UTF-8 in place, so the ends it reports are byte offsets
    // into `text`.
    const icu::LocalUTextPointer source(utext_openUTF8(nullptr, text.data(), std::ssize(text), &status));
    check(status);
    breaks->setText(source.getAlias(), status);
    check(status);
    for (auto end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next())
        if (!visit(static_cast<std::size_t>(end)))
            return false;
    return true;
}

// The same, faster: between two scalars that stand alone there is always a character's end, so only the stretches
// that hold others go through the break iterator, and most transcripts need none.
template <class Visit>
void forEachCharacter(std::string_view text, Visit visit) {
    // Where the stretch that is not yet visited begins, always at a character's start, and how many scalars it holds.
    std::size_t start = 0;
    std::size_t scalarsSinceStart = 0;
    const auto visitStretch = [&](std::size_t end) {
        // A single scalar is a whole character, so its end is the end of the stretch.
        if (scalarsSinceStart == 1)
            return visit(end);
        return forEachBrokenCharacter(text.substr(start, end - start),
                                      [&](std::size_t stretchEnd) { return visit(start + stretchEnd); });
    };
    bool lastStandsAlone = false;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto begin = offset;
        const bool alone = standsAlone(nextScalar(text, offset));
        // Take a, b, e, U+0301 and c, at bytes 0, 1, 2, 3 and 5. Reading b and then e closes the
        // one-scalar stretch before each, with ends 1 and 2. The mark does not stand alone, so
        // neither it nor c closes anything. The last call gives e, the mark and c to the break
        // iterator, whose ends 3 and 4 become 5 and 6.
        if (alone && lastStandsAlone) {
            if (!visitStretch(begin))
                return;
            start = begin;
            // Zero, because the increment below counts the scalar just read, which begins the new
            // stretch.
            scalarsSinceStart = 0;
        }
        lastStandsAlone = alone;
        ++scalarsSinceStart;
    }
    // In any text but an empty one, the stretch with the last scalar is still open here.
    if (start < text.size())
        visitStretch(text.size());
}

template <class Convert>
std::string converted(Convert convert) {
    std::string result;
    icu::StringByteSink sink(&result);
    UErrorCode status = U_ZERO_ERROR;
    convert(sink, status);
    check(status);
    return result;
}

const icu::Collator& naturalCollator() {
    // Each thread builds its collator on first use and keeps it, so the returned reference lasts
    // only as long as the calling thread. If creation throws, the variable stays uninitialized and
    // the next call tries again.
    thread_local const auto collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale("zh_CN"), status));
        check(status);
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return made;
    }();
    return *collator;
}

} // namespace

bool isValidUtf8(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();)
        if (static_cast<unsigned char>(text[offset]) < 0x80)
            ++offset;
        else if (decode(text, offset) < 0)
            return false;
    return true;
}

std::string repairUtf8(std::string_view text) {
    // Valid text is copied as it is. Only ill-formed text takes the way through UTF-32, where each
    // bad sequence becomes U+FFFD.
    return isValidUtf8(text) ? std::string(text) : fromScalars(scalars(text));
}

std::u32string scalars(std::string_view text) {
    std::u32string result;
    for (std::size_t offset = 0; offset < text.size();)
        result += nextScalar(text, offset);
    return result;
}

std::string fromScalars(std::u32string_view scalars) {
    std::string result;
    for (const char32_t scalar : scalars) {
        char bytes[U8_MAX_LENGTH];
        std::size_t length = 0;
        // The macro encodes without testing its argument, so surrogates and values past U+10FFFF,
        // which UTF-8 cannot hold, are replaced first.
        U8_APPEND_UNSAFE(bytes, length, scalar > 0x10FFFF || U_IS_SURROGATE(scalar) ? U'\uFFFD' : scalar);
        result.append(bytes, length);
    }
    return result;
}

bool isWhitespace(char32_t scalar) {
    return u_isUWhiteSpace(static_cast<UChar32>(scalar));
}

bool isNewline(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool isControl(char32_t scalar) {
    return hasCategory(scalar, U_GC_CC_MASK | U_GC_CF_MASK);
}

bool isAlphanumeric(char32_t scalar) {
    return hasCategory(scalar, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK);
}

bool containsScalar(std::string_view text, ScalarTest test) {
    for (std::size_t offset = 0; offset < text.size();)
        if (test(nextScalar(text, offset)))
            return true;
    return false;
}

std::string_view trim(std::string_view text, ScalarTest test) {
    std::size_t begin = text.size();
    std::size_t end = text.size();
    // `begin` stays at the first scalar that fails `test`, while `end` moves past each later one:
    // two spaces, "a b" and a space give 2 and 5. If every scalar passes, both remain at
    // text.size() and the view is empty.
    for (std::size_t offset = 0; offset < text.size();) {
        const auto start = offset;
        if (!test(nextScalar(text, offset))) {
            begin = std::min(begin, start);
            end = offset;
        }
    }
    return text.substr(begin, end - begin);
}

bool isBlank(std::string_view text) {
    // Empty text is blank too, as it has no scalar that could fail.
    return !containsScalar(text, [](char32_t scalar) { return !isWhitespace(scalar); });
}

bool standsAlone(char32_t scalar) {
    // A scalar left out of these ranges costs only speed, since the break iterator then decides;
    // one wrongly let in would give wrong boundaries. The limits matter: 0x3029 is followed by
    // combining tone marks, and 0x2010 comes right after joiners and direction marks.
    return scalar == '\t' || scalar == '\n' || (scalar >= 0x20 && scalar <= 0x7E) ||
           (scalar >= 0x2010 && scalar <= 0x2027) || (scalar >= 0x3000 && scalar <= 0x3029) ||
           (scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0xFF01 && scalar <= 0xFF5E);
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t begin = 0;
    forEachCharacter(text, [&](std::size_t end) {
        result.push_back(text.substr(begin, end - begin));
        begin = end;
        return true;
    });
    return result;
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    // The count has just been raised, so the test holds and the walk goes on to the end.
    forEachCharacter(text, [&](std::size_t) { return ++count > 0; });
    return count;
}

std::string_view prefix(std::string_view text, std::size_t count) {
    std::size_t length = 0;
    // The visitor lowers `count` before testing it, so a zero would wrap round and let the whole
    // text through.
    if (count > 0)
        forEachCharacter(text, [&](std::size_t end) {
            length = end;
            return --count > 0;
        });
    return text.substr(0, length);
}

std::string_view suffix(std::string_view text, std::size_t count) {
    const auto total = characterCount(text);
    // Of 5 characters with a `count` of 2, the first 3 are cut off by their length in bytes.
    // Comparing first keeps the unsigned subtraction from wrapping.
    return total <= count ? text : text.substr(prefix(text, total - count).size());
}

std::string_view prefixWithinBytes(std::string_view text, std::size_t byteCount) {
    std::size_t length = 0;
    forEachCharacter(text, [&](std::size_t end) {
        // With a limit of 4 and characters that end at 3 and 6, `length` stays 3 and the second
        // end stops the walk. An end exactly at the limit is taken and also stops it.
        if (end <= byteCount)
            length = end;
        return end < byteCount;
    });
    return text.substr(0, length);
}

std::string lowercased(std::string_view text) {
    // As ids and keys mostly are: each letter of ASCII has its one lower case, whatever the language.
    if (std::ranges::all_of(text, [](char each) { return static_cast<unsigned char>(each) < 0x80; })) {
        std::string lower(text);
        std::ranges::transform(lower, lower.begin(),
                               [](char each) { return each >= 'A' && each <= 'Z' ? char(each + 32) : each; });
        return lower;
    }
    return converted([&](auto& sink, auto& status) { icu::CaseMap::utf8ToLower("", 0, text, sink, nullptr, status); });
}

std::string uppercased(std::string_view text) {
    // The mapping can change the number of scalars, as ß becomes SS, so offsets into the result
    // need not fit the input.
    return converted([&](auto& sink, auto& status) { icu::CaseMap::utf8ToUpper("", 0, text, sink, nullptr, status); });
}

std::string caseFolded(std::string_view text) {
    // Folding is meant for comparison: it makes ß equal to ss, which lower-casing does not.
    return converted([&](auto& sink, auto& status) { icu::CaseMap::utf8Fold(0, text, sink, nullptr, status); });
}

std::string composed(std::string_view text) {
    return converted([&](auto& sink, auto& status) {
        icu::Normalizer2::getNFCInstance(status)->normalizeUTF8(0, text, sink, nullptr, status);
    });
}

int compareNatural(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    return naturalCollator().compareUTF8(a, b, status);
}

std::string naturalSortKey(std::string_view text) {
    const auto source = icu::UnicodeString::fromUTF8(text);
    // The call without a buffer only measures. The length includes ICU's closing zero byte, which
    // therefore stays in the key.
    std::string key(static_cast<std::size_t>(naturalCollator().getSortKey(source, nullptr, 0)), '\0');
    naturalCollator().getSortKey(source, reinterpret_cast<std::uint8_t*>(key.data()), static_cast<int>(key.size()));
    return key;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    // An empty separator would be found at 0 without end, so it is ruled out first and the text
    // comes back as one piece. With a comma, "a,,b" gives "a", an empty piece and "b".
    for (std::size_t found; !separator.empty() && (found = text.find(separator)) != std::string_view::npos;) {
        pieces.push_back(text.substr(0, found));
        text.remove_prefix(found + separator.size());
    }
    pieces.push_back(text);
    return pieces;
}

std::vector<std::string_view> splitWords(std::string_view text, ScalarTest test) {
    std::vector<std::string_view> words;
    std::size_t begin = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto start = offset;
        if (!test(nextScalar(text, offset)))
            continue;
        // Equal offsets mean a separator at the very start or right after another, where there is
        // no word to add.
        if (start > begin)
            words.push_back(text.substr(begin, start - begin));
        begin = offset;
    }
    if (begin < text.size())
        words.push_back(text.substr(begin));
    return words;
}

std::string replaceAll(std::string_view text, std::string_view target, std::string_view replacement) {
    // Inserted replacements are not searched again. An empty `target` leaves the text unchanged,
    // because split() then returns it whole.
    return join(split(text, target), replacement);
}

std::string withVisibleControls(std::string_view text) {
    std::string shown;
    for (const auto character : characters(text)) {
        // A format character that follows something visible in the same character is part of it, as the joiners of
        // an emoji sequence are; one that begins a character shows nothing of its own.
        bool joins = false;
        for (const char32_t scalar : scalars(character)) {
            const auto code = static_cast<UChar32>(scalar);
            const auto type = u_charType(code);
            if (type == U_CONTROL_CHAR || isNewline(scalar) || u_hasBinaryProperty(code, UCHAR_BIDI_CONTROL) ||
                (type == U_FORMAT_CHAR && !joins)) {
                shown += fmt::format("\\u{{{:04X}}}", std::uint32_t(scalar));
            } else {
                shown += fromScalars(std::u32string_view(&scalar, 1));
                joins = true;
            }
        }
    }
    return shown;
}

bool drawsNothing(std::string_view text) {
    constexpr char32_t braillePatternBlank = 0x2800;
    // Holds for empty text. U+2800 needs its own test because Unicode classes it as a symbol, not
    // as white space. U+FFFD passes none of the tests, so ill-formed text counts as drawing
    // something.
    return std::ranges::all_of(scalars(text), [](char32_t scalar) {
        const auto code = static_cast<UChar32>(scalar);
        const auto type = u_charType(code);
        return u_isUWhiteSpace(code) || u_hasBinaryProperty(code, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
               type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || scalar == braillePatternBlank;
    });
}

std::string escaped(std::string_view text) {
    std::string shown;
    for (const char32_t scalar : scalars(text))
        shown += fmt::format("\\u{{{:04X}}}", std::uint32_t(scalar));
    return shown;
}

} // namespace orvane::text
