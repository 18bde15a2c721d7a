#pragma once

#include "base/Uuid.h"

#include <optional>
#include <set>
#include <string>

namespace orvane {

class SQLiteDatabase;

// What the library has committed of everything that a shared recording's rows in the share store are made of: each
// row that such a change touches raises a count in the library, in the transaction of the change itself, and names
// the recording at that count. A publication then reads again only the recordings named past the count that the store
// was published from.
namespace ShareChangeLog {

// Where the count stood, in one library: a library made anew, or another one, has a lineage of its own.
struct Mark {
    std::string lineage;
    std::int64_t count = 0;

    // As the store holds it; absent where `text` is no mark.
    static std::optional<Mark> parse(std::string_view text);
    std::string text() const;
    bool operator==(const Mark&) const = default;
};

// What changed since a mark.
struct Since {
    Mark now;
    // Absent where anything may have changed, as after a change of the sharing settings or of a person, or where
    // the mark is not one that this library made or is ahead of it (a library put back from a copy): every shared
    // recording is then to be read again.
    std::optional<std::set<Uuid>> recordings;
};

// Creates the count and the triggers that keep it. A migration that rebuilds one of the tables that they watch must
// create its triggers again.
void create(SQLiteDatabase& db);
// Within the caller's read, so that whatever it reads besides is of `now` or later.
Since since(SQLiteDatabase& db, const std::optional<Mark>& published);

} // namespace ShareChangeLog

} // namespace orvane
