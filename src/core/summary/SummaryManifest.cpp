/*
 * Cuts the chosen bytes of a transcript into units named by hashes, and checks such a manifest
 * when it is read back. make() clips the parts to the scope, joins what is left into one text and
 * slices that into units, carrying along the timed sentences and source locations that fall in
 * each. Unit ids hash the origin, offset and text, and the fingerprint hashes the finished units.
 * validate() recomputes both, so a change to the hashed strings or the JSON form makes stored
 * manifests fail.
 */
#include "core/summary/SummaryManifest.h"

#include "base/Json.h"
#include "base/Sha256.h"
#include "base/Text.h"

#include <fmt/format.h>

#include <set>

namespace orvane {

namespace {

using enum SummaryError;

constexpr std::size_t partLimit = 10'000;
// Bounds the pieces of a selection and also the locations of a unit, since makeUnit() adds at most
// one location per piece.
constexpr std::size_t pieceLimit = 1024;
constexpr std::size_t unitLimit = 12;
constexpr std::size_t encodedLimit = 1 << 20;
constexpr std::int64_t offeredCharacters = 2000;

bool isName(std::string_view origin) {
    return !origin.empty() && origin.size() <= 2048;
}

std::string_view slice(std::string_view text, std::int64_t start, std::int64_t end) {
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The digest covers the encoded JSON, so field order and slash escaping are part of every stored
// fingerprint.
std::string digestOf(const auto& value) {
    return sha256Hex(encodeJson(value, Slashes::escaped));
}

// The offset keeps two units with the same text apart; validate() refuses repeated ids.
std::string unitID(std::string_view origin, std::int64_t offset, std::string_view text) {
    return sha256Hex(fmt::format("{}|{}|{}", origin, offset, text));
}

// The bytes [low, high) of a part, which lie from `start` on in the selected text.
struct Piece {
    // Borrowed from the source's parts, which must outlive the piece.
    const SummarySourcePart* part;
    std::int64_t low;
    std::int64_t high;
    std::int64_t start;

    std::string_view text() const { return slice(part->text, low, high); }
    std::int64_t end() const { return start + high - low; }
};

SummaryScope selectedRange(const SummaryManifest::Source& source) {
    std::int64_t total = 0;
    for (const auto& part : source.parts)
        total += std::ssize(part.text);
    auto range = source.scope.value_or(SummaryScope{0, total});
    require(range.start >= 0 && range.start < range.end, invalidSource);
    // Parts cut beforehand are taken whole, and the scope must match their total length: scope 500
    // to 800 with 300 bytes of parts becomes 0 to 300.
    if (source.partsAlreadyApplied) {
        require(source.scope && range.end - range.start == total, invalidSource);
        range = {0, total};
    }
    require(range.end <= total, invalidSource);
    require(range.end - range.start <= SummaryManifest::maximumSourceBytes, scopeRequired);
    return range;
}

std::vector<Piece> selectedPieces(const SummaryManifest::Source& source) {
    const auto range = selectedRange(source);
    std::vector<Piece> pieces;
    std::int64_t offset = 0;
    for (const auto& part : source.parts) {
        require(isName(part.origin) && part.originalByteOffset.value_or(0) >= 0, invalidSource);
        // With parts of 100 and 50 bytes and the range 80 to 120, the first piece is bytes 80 to
        // 100 starting at 0, the second bytes 0 to 20 starting at 20.
        const auto low = std::max<std::int64_t>(range.start - offset, 0);
        const auto high = std::min(range.end - offset, std::ssize(part.text));
        if (low < high) {
            pieces.push_back({&part, low, high, offset + low - range.start});
            // A scope edge may fall inside a multibyte character; checking the clipped bytes
            // refuses such a cut.
            require(text::isValidUtf8(pieces.back().text()), invalidSource);
        }
        offset += std::ssize(part.text);
    }
    require(pieces.size() <= pieceLimit, scopeRequired);
    return pieces;
}

// The soundly timed sentences that lie wholly in the selection, with their offsets in the selected text.
std::vector<SummarySeek> selectedSentences(const std::vector<Piece>& pieces) {
    std::vector<SummarySeek> sentences;
    for (const auto& piece : pieces)
        for (const auto& seek : piece.part->seek) {
            // A sentence without an offset is placed by its text, which works only if that text
            // occurs once in the whole part.
            auto start = seek.byteStart;
            if (!start)
                start = uniqueExcerptRange(seek.text, piece.part->text).transform([](ByteRange r) { return r.begin; });
            const auto size = std::ssize(seek.text);
            const bool timed = seek.start >= 0 && seek.end > seek.start && std::isfinite(seek.end);
            // The bounds are tested before slice(), which would otherwise be given offsets outside
            // the part. A sentence that fails is dropped without failing the manifest, so it
            // merely loses its timing.
            if (!timed || size == 0 || !start || *start < piece.low || *start > piece.high - size ||
                seek.byteEnd.value_or(*start + size) != *start + size ||
                slice(piece.part->text, *start, *start + size) != seek.text)
                continue;
            const auto selected = *start + piece.start - piece.low;
            sentences.push_back({seek.text, seek.start, seek.end, selected, selected + size});
        }
    return sentences;
}

// The longest start of `text` that fits a unit and ends between scalars.
std::string_view unitText(std::string_view text) {
    auto size = std::min<std::size_t>(text.size(), SummaryManifest::maximumUnitBytes);
    // Steps back over UTF-8 continuation bytes. A three-byte character starting at byte 8190 would
    // be split at 8192, so the unit ends at 8190. The size test comes first so that nothing past
    // the end is read.
    while (size < text.size() && (text[size] & 0xC0) == 0x80)
        --size;
    return text.substr(0, size);
}

SummaryUnit makeUnit(const std::string& origin, std::int64_t offset, std::string_view text,
                     const std::vector<Piece>& pieces, const std::vector<SummarySeek>& sentences) {
    SummaryUnit unit{unitID(origin, offset, text), origin, std::string(text)};
    const auto end = offset + std::ssize(text);
    for (const auto& piece : pieces) {
        const auto from = std::max(offset, piece.start);
        const auto to = std::min(end, piece.end());
        // Turns an offset in the selected text into one in the origin's text. A piece with low 80
        // and start 0, in a part that begins at byte 1000, shifts by 1080, so selected byte 5 is
        // source byte 1085.
        const auto shift = piece.part->originalByteOffset.value_or(0) + piece.low - piece.start;
        if (from < to)
            unit.locations.push_back({piece.part->origin, from + shift, to + shift, from - offset, to - offset});
    }
    // A sentence that crosses a unit's edge, or whose text is repeated within the unit, is left
    // out of it.
    for (const auto& seek : sentences)
        if (seek.byteStart >= offset && seek.byteEnd <= end && uniqueExcerptRange(seek.text, text))
            unit.seek.push_back({seek.text, seek.start, seek.end, *seek.byteStart - offset, *seek.byteEnd - offset});
    return unit;
}

// Both ranges must be non-empty and equally long, because a location maps bytes one to one.
bool isSound(const SummaryLocation& location, std::int64_t unitSize) {
    return isName(location.origin) && location.sourceStart >= 0 && location.sourceStart < location.sourceEnd &&
           location.unitStart >= 0 && location.unitStart < location.unitEnd && location.unitEnd <= unitSize &&
           location.unitEnd - location.unitStart == location.sourceEnd - location.sourceStart;
}

} // namespace

// An empty transcript gives 1 to 0, which utf8Scope() refuses.
SummaryTextRange SummaryTextRange::initial(std::int64_t characterCount) {
    return {1, std::min(characterCount, offeredCharacters)};
}

SummaryScope SummaryTextRange::utf8Scope(std::string_view text) const {
    require(first >= 1 && last >= first, invalidScope);
    const auto upToLast = text::prefix(text, static_cast<std::size_t>(last));
    // A text with too few characters yields a shorter prefix, which shows here as a differing
    // count.
    require(std::cmp_equal(text::characterCount(upToLast), last), invalidScope);
    // Characters 2 to 3 of "héllo", with a two-byte é, become bytes 1 to 4.
    return {std::ssize(text::prefix(text, static_cast<std::size_t>(first - 1))), std::ssize(upToLast)};
}

std::optional<SummarySeek> SummaryUnit::seekOf(std::string_view quote) const {
    const auto range = uniqueExcerptRange(quote, text);
    const auto holds = [&](const SummarySeek& sentence) {
        return range && sentence.byteStart && sentence.byteEnd &&
               std::cmp_less_equal(*sentence.byteStart, range->begin) &&
               std::cmp_less_equal(range->end, *sentence.byteEnd);
    };
    // Overlapping sentences may both hold the quote; then there is no answer rather than an
    // arbitrary one.
    return std::ranges::count_if(seek, holds) == 1 ? std::optional(*std::ranges::find_if(seek, holds)) : std::nullopt;
}

SummaryManifest SummaryManifest::make(const Source& source) {
    require(!source.parts.empty() && source.parts.size() <= partLimit && isName(source.version) &&
                !source.audioFingerprint.empty(),
            invalidSource);
    const auto pieces = selectedPieces(source);
    std::string selected;
    std::vector<SummarySourcePart> scoped;
    for (const auto& piece : pieces) {
        selected += piece.text();
        scoped.push_back({fmt::format("{}/{}-{}", piece.part->origin, piece.low, piece.high), std::string(piece.text()),
                          piece.part->seek, piece.part->originalByteOffset});
    }
    require(!text::isBlank(selected), invalidSource);

    // The digest takes in the clipped texts, their timed sentences and offsets, so a change in any
    // of them gives every unit a new id.
    const auto origin = fmt::format("{}|{}|{}|{}|{}", source.recordingID, rawValue(source.kind), source.version,
                                    source.audioFingerprint, digestOf(scoped));
    const auto sentences = selectedSentences(pieces);
    SummaryManifest manifest{source.recordingID, source.kind, source.version, source.audioFingerprint, source.scope};
    // Each step advances by the length of the unit just added, so the units follow one another
    // without gap or overlap.
    for (std::int64_t offset = 0; offset < std::ssize(selected); offset += std::ssize(manifest.units.back().text)) {
        const auto rest = slice(selected, offset, std::ssize(selected));
        manifest.units.push_back(makeUnit(origin, offset, unitText(rest), pieces, sentences));
    }
    // Twelve full units make up maximumSourceBytes exactly, but units shortened at a character
    // boundary can push a selection near that size to a thirteenth.
    require(manifest.units.size() <= unitLimit, scopeRequired);
    manifest.fingerprint = digestOf(manifest.units);
    return manifest;
}

void SummaryManifest::validate() const {
    require(!units.empty() && units.size() <= unitLimit, invalidSource);
    std::set<std::string_view> ids;
    std::int64_t offset = 0;
    for (const auto& entry : units) {
        require(ids.insert(entry.id).second, invalidSource);
        const auto size = std::ssize(entry.text);
        // The offset is summed from the units before this one, so a missing, resized or reordered
        // unit breaks the ids after it.
        require(size >= 1 && size <= maximumUnitBytes && entry.id == unitID(entry.origin, offset, entry.text) &&
                    entry.locations.size() <= pieceLimit &&
                    std::ranges::all_of(entry.locations, [&](const auto& location) { return isSound(location, size); }),
                invalidSource);
        offset += size;
    }
    require(fingerprint == digestOf(units) && encodeJson(*this, Slashes::escaped).size() <= encodedLimit,
            invalidSource);
}

std::int64_t SummaryManifest::byteCount() const {
    std::int64_t count = 0;
    for (const auto& entry : units)
        count += std::ssize(entry.text);
    return count;
}

// The pointer leads into `units` and lasts only while that vector is unchanged.
const SummaryUnit* SummaryManifest::unit(std::string_view id) const {
    const auto found = std::ranges::find(units, id, &SummaryUnit::id);
    return found == units.end() ? nullptr : &*found;
}

std::optional<SummarySeek> SummaryManifest::seekOf(std::string_view unitID, std::string_view quote) const {
    const auto* found = unit(unitID);
    return found ? found->seekOf(quote) : std::nullopt;
}

std::optional<ByteRange> uniqueExcerptRange(std::string_view quote, std::string_view text) {
    const auto start = text.find(quote);
    // Equal first and last matches mean a single one; overlapping matches count as repeats, as
    // with "aa" in "aaa".
    if (quote.empty() || start == std::string_view::npos || start != text.rfind(quote))
        return std::nullopt;
    const auto normalText = text::composed(text);
    const auto normalQuote = text::composed(quote);
    const auto equivalent = normalText.find(normalQuote);
    // The composed match must also be the only one and sit where the raw one does. If the text has
    // é once as e plus a combining accent and once as a single code point, quoting the latter
    // matches once raw but twice composed, and is refused. A quote that the composed text does not
    // contain stands on its raw match.
    if (equivalent != std::string::npos &&
        (equivalent != normalText.rfind(normalQuote) || equivalent != text::composed(text.substr(0, start)).size()))
        return std::nullopt;
    return ByteRange{start, start + quote.size()};
}

// Not the opposite of uniqueExcerptRange(): a quote that is absent has no range there, yet gives
// false here.
bool occursMoreThanOnce(std::string_view quote, std::string_view text) {
    const auto repeats = [](std::string_view piece, std::string_view whole) {
        const auto first = whole.find(piece);
        return !piece.empty() && first != std::string_view::npos && first != whole.rfind(piece);
    };
    return repeats(quote, text) || repeats(text::composed(quote), text::composed(text));
}

} // namespace orvane
