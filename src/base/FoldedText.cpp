#include "base/FoldedText.h"

#include "base/Text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>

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
    UErrorCode status = U_ZERO_ERROR;
    const auto decomposed =
        icu::Normalizer2::getNFDInstance(status)->normalize(icu::UnicodeString::fromUTF8(character).foldCase(), status);
    icu::UnicodeString kept;
    for (std::int32_t index = 0; index < decomposed.length(); index = decomposed.moveIndex32(index, 1))
        if (index == 0 || !isDiacritic(decomposed.char32At(index)))
            kept.append(decomposed.char32At(index));
    kept.toUTF8String(folded);
}

// The bytes of the UTF-8 scalar that `lead` begins.
std::size_t scalarBytes(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    return byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
}

} // namespace

FoldedText::FoldedText(std::string_view original) {
    folded_.reserve(original.size());
    std::size_t originalOffset = 0;
    for (const auto character : text::characters(original)) {
        const auto before = folded_.size();
        appendFolded(folded_, character);
        const bool oneForOne = folded_.size() - before == character.size() &&
                               scalarBytes(character.front()) == character.size() &&
                               scalarBytes(folded_[before]) == character.size();
        if (!oneForOne || anchors_.empty() || !anchors_.back().run)
            anchors_.push_back(
                {static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(originalOffset), oneForOne});
        originalOffset += character.size();
    }
    anchors_.push_back({static_cast<std::uint32_t>(folded_.size()), static_cast<std::uint32_t>(originalOffset), false});
    anchors_.shrink_to_fit();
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
