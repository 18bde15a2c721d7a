#include "agent_share/store/SearchIndexPieces.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace orvane {
namespace {

// The id of an index's record of its pieces in `<index>_data`.
constexpr std::int64_t structureRecord = 10;
// The pages that one step of merging writes, about.
constexpr int mergeStepPages = 64;

// Reads SQLite's variable-length integers: seven bits a byte, the highest first, and all eight of a ninth.
class VarintReader {
public:
    explicit VarintReader(std::string_view bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {}

    std::optional<std::int64_t> next() {
        std::uint64_t value = 0;
        for (int count = 0; count < 9; ++count) {
            if (at_ >= bytes_.size())
                return std::nullopt;
            const auto byte = static_cast<std::uint8_t>(bytes_[at_++]);
            if (count == 8)
                return static_cast<std::int64_t>((value << 8) | byte);
            value = (value << 7) | (byte & 0x7f);
            if ((byte & 0x80) == 0)
                return static_cast<std::int64_t>(value);
        }
        return std::nullopt;
    }

private:
    std::string_view bytes_;
    std::size_t at_;
};

// The record: a 4-byte cookie, a marker where it is of the second version, the number of levels, that of pieces, a
// counter of writes, then for each level the number of its pieces being merged and its pieces, each an id and its
// first and last page, with five more numbers in the second version.
std::optional<std::vector<SearchIndexLevel>> decodePieces(std::string_view record) {
    constexpr std::string_view secondVersion("\xff\x00\x00\x01", 4);
    constexpr std::size_t cookieBytes = 4;
    if (record.size() < cookieBytes)
        return std::nullopt;
    const bool second = record.substr(cookieBytes, secondVersion.size()) == secondVersion;
    VarintReader reader(record, cookieBytes + (second ? secondVersion.size() : 0));
    const auto levels = reader.next();
    const auto pieces = reader.next();
    if (!levels || !pieces || !reader.next() || *levels < 0 || *levels > 64)
        return std::nullopt;
    std::vector<SearchIndexLevel> read(static_cast<std::size_t>(*levels));
    std::int64_t counted = 0;
    for (auto& level : read) {
        const auto merging = reader.next();
        const auto count = reader.next();
        if (!merging || !count || *count < *merging || *count > *pieces)
            return std::nullopt;
        level.merging = *merging;
        for (std::int64_t index = 0; index < *count; ++index) {
            const auto id = reader.next();
            const auto first = reader.next();
            const auto last = reader.next();
            for (int more = 0; second && more < 5; ++more)
                if (!reader.next())
                    return std::nullopt;
            if (!id || !first || !last || *last < *first)
                return std::nullopt;
            level.pieces.push_back({*id, *last - *first + 1});
        }
        counted += *count;
    }
    if (counted != *pieces)
        return std::nullopt;
    return read;
}

// The level of the largest piece, and that piece: the oldest of the largest.
std::optional<std::pair<std::size_t, SearchIndexPiece>> largestOf(const std::vector<SearchIndexLevel>& levels) {
    std::optional<std::pair<std::size_t, SearchIndexPiece>> largest;
    for (std::size_t level = levels.size(); level-- > 0;)
        for (const auto& piece : levels[level].pieces)
            if (!largest || piece.pages > largest->second.pages)
                largest = std::pair(level, piece);
    return largest;
}

// The level that FTS5's 'merge' takes its pieces from next, where it merges two on a level: one with a merge under
// way, else the lowest of those with the most pieces.
std::optional<std::size_t> nextMerged(const std::vector<SearchIndexLevel>& levels) {
    std::optional<std::size_t> best;
    std::int64_t most = 0;
    for (std::size_t level = 0; level < levels.size(); ++level) {
        if (levels[level].merging > 0) {
            if (levels[level].merging > most)
                return level;
            break;
        }
        if (std::ssize(levels[level].pieces) > most) {
            most = std::ssize(levels[level].pieces);
            best = level;
        }
    }
    return most >= 2 ? best : std::nullopt;
}

} // namespace

std::optional<std::vector<SearchIndexLevel>> searchIndexPieces(SQLiteDatabase& db, std::string_view index) {
    const auto record = db.value<Blob>(fmt::format("SELECT block FROM {}_data WHERE id=?", index), {structureRecord});
    return record ? decodePieces(record->bytes) : std::nullopt;
}

std::int64_t searchIndexBytes(SQLiteDatabase& db, std::string_view index) {
    // A page of the database holds one of their pages.
    if (const auto levels = searchIndexPieces(db, index)) {
        std::int64_t pages = 0;
        for (const auto& level : *levels)
            for (const auto& piece : level.pieces)
                pages += piece.pages;
        return pages * db.value<std::int64_t>("PRAGMA page_size").value_or(4096);
    }
    return db.value<std::int64_t>(fmt::format("SELECT coalesce(sum(length(block)), 0) FROM {}_data", index))
        .value_or(0);
}

std::int64_t smallPiecesBytes(SQLiteDatabase& db, std::string_view index) {
    // Told from the record of the pieces, without reading theirs: a page of the database holds one of their pages.
    const auto levels = searchIndexPieces(db, index);
    const auto largest = levels ? largestOf(*levels) : std::nullopt;
    if (!largest)
        return 0;
    std::int64_t pages = 0;
    for (const auto& level : *levels)
        for (const auto& piece : level.pieces)
            if (piece.id != largest->second.id)
                pages += piece.pages;
    return pages * db.value<std::int64_t>("PRAGMA page_size").value_or(4096);
}

void mergeSmallPieces(SQLiteDatabase& db, std::string_view index) {
    auto levels = searchIndexPieces(db, index);
    const auto largest = levels ? largestOf(*levels) : std::nullopt;
    if (!largest)
        return;
    const auto top = largest->first;
    const auto mayMerge = [&](const std::vector<SearchIndexLevel>& pieces) {
        const auto next = nextMerged(pieces);
        return next && *next + 2 <= top;
    };
    if (!mayMerge(*levels))
        return;
    // FTS5 merges the pieces of a level once it has this many; its own merging, as it writes, waits for four.
    db.execute(fmt::format("INSERT INTO {0}({0}, rank) VALUES('usermerge', 2)", index));
    // A step that went on to the level below the largest piece, or to its own, is undone.
    const auto step = [&](int pages) {
        db.execute("SAVEPOINT small_pieces");
        db.execute(fmt::format("INSERT INTO {0}({0}, rank) VALUES('merge', {1})", index, pages));
        auto after = searchIndexPieces(db, index);
        const bool kept = after && after->size() > top && (*after)[top] == (*levels)[top] &&
                          (*after)[top - 1].merging == 0 && *after != *levels;
        db.execute(kept ? "RELEASE small_pieces" : "ROLLBACK TO small_pieces; RELEASE small_pieces");
        if (kept)
            levels = std::move(after);
        return kept;
    };
    // A step ends at the first term past the pages that it was given, and one that finishes merging a level goes on
    // to the next with what is left of them. Given one page, it ends as soon as it has written one.
    while (mayMerge(*levels))
        if (!step(mergeStepPages) && !step(1))
            return;
}

} // namespace orvane
