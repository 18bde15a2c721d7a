#pragma once

#include "platform/database/SQLiteDatabase.h"
#include "platform/files/FileDescriptor.h"

#include <exception>
#include <optional>
#include <stop_token>
#include <thread>

namespace orvane {

// A search index of the share store, by the name of its table, and the documents of some recordings as it holds them:
// a query of their ids and texts for the JSON list of the recordings' ids bound to it.
struct SearchIndex {
    std::string_view name;
    std::string_view documentsSQL;
};

// Takes the documents of some recordings out of one search index of a store and merges its pieces into one, so that
// nothing of them is left in it, apart from the connection that writes the store: on a thread of its own, in a
// database in memory. So it is worked on beside the rest of the store's work, and beside another index, where one
// connection would work on one index after the other.
class SearchIndexPurge {
public:
    // `recordings` is the JSON list of their ids. It reads the index and those documents from the file `store`, as
    // it was last committed, and holds a read of it from now until it has them in memory: a connection that writes
    // the file meanwhile must wait to write it out.
    SearchIndexPurge(const Path& store, const SearchIndex& index, std::string recordings);
    // One that is not put in is given up.
    ~SearchIndexPurge();
    SearchIndexPurge(const SearchIndexPurge&) = delete;
    SearchIndexPurge& operator=(const SearchIndexPurge&) = delete;

    // Waits for it, and replaces the index of the store, in the transaction of `store` under way, by the purged one.
    // The connection must not have used the index itself. The rows of what the index says of each document
    // (`_docsize`) are the store's to delete, as the documents themselves are. Fails as the purge failed.
    void putInto(SQLiteDatabase& store);

private:
    void run(const std::stop_token& stop);
    SQLiteImage purge(const std::stop_token& stop);

    const SearchIndex index_;
    const std::string recordings_;
    std::optional<SQLiteDatabase> source_;
    SQLiteDatabase scratch_ = SQLiteDatabase::inMemory();
    std::optional<SQLiteImage> purged_;
    std::exception_ptr failure_;
    std::jthread thread_;
};

// The tables in which a search index keeps its entries, which a purge replaces: all but `_docsize`.
inline constexpr std::string_view searchIndexTables[] = {"data", "idx", "config"};

} // namespace orvane
