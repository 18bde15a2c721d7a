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

} // namespace

FoldedText::FoldedText(std::string_view original) {
    const auto characters = text::characters(original);
    folded_.reserve(original.size());
    boundaries_.reserve(characters.size() + 1);
    boundaries_.push_back({0, 0});
    for (const auto character : characters) {
        appendFolded(folded_, character);
        boundaries_.push_back({static_cast<std::uint32_t>(folded_.size()),
                               static_cast<std::uint32_t>(boundaries_.back().original + character.size())});
    }
}

bool FoldedText::contains(const FoldedText& query) const {
    return !matches(query, 1).empty();
}

std::vector<ByteRange> FoldedText::matches(const FoldedText& query, std::size_t limit) const {
    std::vector<ByteRange> found;
    std::size_t offset = 0;
    while (!query.empty() && found.size() < limit &&
           (offset = folded_.find(query.folded_, offset)) != std::string::npos) {
        const auto* begin = boundaryAt(offset);
        const auto* end = boundaryAt(offset + query.folded_.size());
        if (begin && end)
            found.push_back({begin->original, end->original});
        offset += begin && end ? query.folded_.size() : 1;
    }
    return found;
}

const FoldedText::Boundary* FoldedText::boundaryAt(std::size_t foldedOffset) const {
    const auto found = std::ranges::lower_bound(boundaries_, foldedOffset, {}, &Boundary::folded);
    return found != boundaries_.end() && found->folded == foldedOffset ? &*found : nullptr;
}

} // namespace orvane
