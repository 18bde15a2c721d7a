#include "base/FoldedText.h"

#include "base/Text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace orvane {

namespace {

bool isDiacritic(UChar32 scalar) {
    return u_charType(scalar) == U_NON_SPACING_MARK;
}

// U+4000 to U+9FFF alone: ideographs, which have no case, no decomposition and no marks.
bool isPlainIdeograph(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character.front());
    return character.size() == 3 && lead >= 0xE4 && lead <= 0xE9;
}

std::string foldedByRules(std::string_view character) {
    UErrorCode status = U_ZERO_ERROR;
    const auto decomposed =
        icu::Normalizer2::getNFDInstance(status)->normalize(icu::UnicodeString::fromUTF8(character).foldCase(), status);
    icu::UnicodeString kept;
    for (std::int32_t index = 0; index < decomposed.length(); index = decomposed.moveIndex32(index, 1))
        if (index == 0 || !isDiacritic(decomposed.char32At(index)))
            kept.append(decomposed.char32At(index));
    std::string folded;
    kept.toUTF8String(folded);
    return folded;
}

// How the scalars beyond ASCII that are a character each fold, but for the ideographs: the punctuation and the
// full-width forms that most transcripts hold beside their ideographs, folded once by the same rules.
const std::string* foldedAlone(char32_t scalar) {
    static const auto known = [] {
        std::unordered_map<char32_t, std::string> folded;
        for (char32_t each = 0x80; each <= 0xFFFF; ++each)
            if (text::standsAlone(each) && !(each >= 0x4000 && each <= 0x9FFF))
                folded.emplace(each, foldedByRules(text::fromScalars(std::u32string_view(&each, 1))));
        return folded;
    }();
    const auto found = known.find(scalar);
    return found == known.end() ? nullptr : &found->second;
}

// A scalar of one or three bytes, which is all that the quick way of folding reads.
struct Scalar {
    // None where it does not stand alone.
    std::size_t size = 0;
    // What it folds into where that is one scalar of as many bytes, as for most of the text of a transcript.
    std::string_view plain;
};

Scalar scalarAt(std::string_view text, std::size_t offset) {
    static constexpr auto lowered = [] {
        std::array<char, 128> bytes{};
        for (std::size_t byte = 0; byte < bytes.size(); ++byte)
            bytes[byte] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
        return bytes;
    }();
    const auto byte = [&](std::size_t index) { return char32_t(static_cast<unsigned char>(text[offset + index])); };
    if (byte(0) < 0x80)
        return text::standsAlone(byte(0)) ? Scalar{1, std::string_view(&lowered[byte(0)], 1)} : Scalar{};
    if ((byte(0) & 0xF0) != 0xE0 || offset + 3 > text.size() || (byte(1) & 0xC0) != 0x80 || (byte(2) & 0xC0) != 0x80)
        return {};
    const char32_t scalar = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    if (scalar < 0x800 || !text::standsAlone(scalar))
        return {};
    if (scalar >= 0x4000 && scalar <= 0x9FFF)
        return {3, text.substr(offset, 3)};
    const auto* folded = foldedAlone(scalar);
    const bool plain = folded && folded->size() == 3 && (static_cast<unsigned char>(folded->front()) & 0xF0) == 0xE0;
    return {3, plain ? std::string_view(*folded) : std::string_view()};
}

// Where the stretch that begins at `offset` ends: at the first point between two scalars that stand alone, which is
// always between two characters.
std::size_t stretchEnd(std::string_view text, std::size_t offset) {
    bool lastStandsAlone = false;
    while (offset < text.size()) {
        const auto begin = offset;
        UChar32 scalar = 0;
        U8_NEXT(text.data(), offset, text.size(), scalar);
        const bool alone = scalar >= 0 && text::standsAlone(static_cast<char32_t>(scalar));
        if (alone && lastStandsAlone)
            return begin;
        lastStandsAlone = alone;
    }
    return text.size();
}

void appendFolded(std::string& folded, std::string_view character) {
    if (character.size() == 1) {
        const char byte = character.front();
        folded += byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
        return;
    }
    if (isPlainIdeograph(character)) {
        folded += character;
        return;
    }
    folded += foldedByRules(character);
}

// The bytes of the UTF-8 scalar that `lead` begins.
std::size_t scalarBytes(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    return byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
}

} // namespace

FoldedText::FoldedText(std::string_view original) {
    folded_.reserve(original.size());
    std::size_t offset = 0;
    while (offset < original.size()) {
        offset = appendPlain(original, offset);
        if (offset < original.size())
            offset = appendCharacters(original, offset, stretchEnd(original, offset));
    }
    anchors_.push_back({static_cast<std::uint32_t>(folded_.size()), static_cast<std::uint32_t>(offset), false});
    anchors_.shrink_to_fit();
}

std::size_t FoldedText::appendPlain(std::string_view original, std::size_t offset) {
    const auto start = offset;
    const auto foldedStart = folded_.size();
    std::size_t last = offset;
    Scalar scalar;
    while (offset < original.size() && !(scalar = scalarAt(original, offset)).plain.empty()) {
        folded_ += scalar.plain;
        last = offset;
        offset += scalar.size;
    }
    // The last one begins a character that goes on where a mark or a joiner follows it.
    if (offset > start && offset < original.size() && scalar.size == 0) {
        folded_.resize(folded_.size() - (offset - last));
        offset = last;
    }
    if (offset > start && (anchors_.empty() || !anchors_.back().run))
        anchors_.push_back({static_cast<std::uint32_t>(foldedStart), static_cast<std::uint32_t>(start), true});
    return offset;
}

std::size_t FoldedText::appendCharacters(std::string_view original, std::size_t offset, std::size_t end) {
    for (const auto character : text::characters(original.substr(offset, end - offset))) {
        const auto before = folded_.size();
        appendFolded(folded_, character);
        const bool oneForOne = folded_.size() - before == character.size() &&
                               scalarBytes(character.front()) == character.size() &&
                               scalarBytes(folded_[before]) == character.size();
        if (!oneForOne || anchors_.empty() || !anchors_.back().run)
            anchors_.push_back({static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(offset), oneForOne});
        offset += character.size();
    }
    return end;
}

bool FoldedText::contains(const FoldedText& query) const {
    return !matches(query, 1).empty();
}

std::vector<ByteRange> FoldedText::matches(const FoldedText& query, std::size_t limit) const {
    std::vector<ByteRange> found;
    std::size_t offset = 0;
    while (!query.empty() && found.size() < limit &&
           (offset = folded_.find(query.folded_, offset)) != std::string::npos) {
        const auto begin = originalAt(offset);
        const auto end = originalAt(offset + query.folded_.size());
        if (begin && end)
            found.push_back({*begin, *end});
        offset += begin && end ? query.folded_.size() : 1;
    }
    return found;
}

std::optional<std::size_t> FoldedText::originalAt(std::size_t foldedOffset) const {
    const auto next = std::ranges::upper_bound(anchors_, foldedOffset, {}, &Anchor::folded);
    if (next == anchors_.begin())
        return std::nullopt;
    const auto& anchor = *std::prev(next);
    if (anchor.folded == foldedOffset)
        return anchor.original;
    // Inside a run, a character starts at each byte that is not a continuation of the one before.
    if (anchor.run && next != anchors_.end() && (static_cast<unsigned char>(folded_[foldedOffset]) & 0xC0) != 0x80)
        return anchor.original + (foldedOffset - anchor.folded);
    return std::nullopt;
}

} // namespace orvane
