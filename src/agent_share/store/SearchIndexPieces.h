#pragma once

#include "platform/database/SQLiteDatabase.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane {

// A full-text index of SQLite's FTS5 is kept in pieces (segments) on levels: merging the pieces of a level writes one
// piece into the next one up. An entry that leaves its index on its own is looked for along its term's list in every
// piece that holds the term, from the list's start, and a list of a few pages is walked entry by entry, where a longer
// one has an index of its own.
struct SearchIndexPiece {
    std::int64_t id = 0;
    std::int64_t pages = 0;

    bool operator==(const SearchIndexPiece&) const = default;
};

struct SearchIndexLevel {
    // How many of its pieces, the oldest first, are being merged into the newest piece of the next level.
    std::int64_t merging = 0;
    // The oldest first.
    std::vector<SearchIndexPiece> pieces;

    bool operator==(const SearchIndexLevel&) const = default;
};

// Its levels, from the lowest, as the index's own record of them (`<index>_data`, id 10) says; nothing where that
// does not read as FTS5 writes it. Fails as reading the database does.
std::optional<std::vector<SearchIndexLevel>> searchIndexPieces(SQLiteDatabase& db, std::string_view index);

// The bytes that the pieces of `index` take in the file, about: told from its record of them, or, where that does not
// read, from its pages themselves.
std::int64_t searchIndexBytes(SQLiteDatabase& db, std::string_view index);

// The bytes that the pieces of `index` other than its largest one take in the file, about; none where its record of
// them does not read.
std::int64_t smallPiecesBytes(SQLiteDatabase& db, std::string_view index);

// Merges the pieces that updates added, two on a level at a time, up into the level just below that of the largest
// piece, so that each level under that one holds one piece at most: the pieces that an entry is looked for in stay
// few, and large enough for their long lists to have an index of their own. The largest piece, that of a store built
// whole, is never merged, and nothing is merged into its level, which would soon have FTS5 merge it with the rest and
// write the whole index again. Within the transaction under way; fails as writing the database does.
void mergeSmallPieces(SQLiteDatabase& db, std::string_view index);

} // namespace orvane
