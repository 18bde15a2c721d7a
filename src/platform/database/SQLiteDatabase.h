#pragma once

#include "platform/database/SQLiteValue.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orvane {

using SQLiteValues = std::vector<SQLiteValue>;

// A prepared statement, for running one text many times. It must not outlive its connection.
class SQLiteStatement {
public:
    // Resets the statement and binds `values` to its parameters in order; the rest are NULL.
    void bind(const SQLiteValues& values);
    // Whether the step produced a row.
    bool step();
    SQLiteRow row();
    // The column `index` (from 0) of the row that the last step produced, as row() reads it, without the others.
    SQLiteValue column(int index);

private:
    friend class SQLiteDatabase;
    explicit SQLiteStatement(sqlite3_stmt* statement);

    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement_;
    std::shared_ptr<const std::vector<std::string>> columns_;
};

// The bytes of a whole database, as a file of it would hold them.
class SQLiteImage {
public:
    SQLiteImage(unsigned char* bytes, std::int64_t size);

    std::int64_t size() const { return size_; }

private:
    friend class SQLiteDatabase;
    std::unique_ptr<unsigned char, void (*)(void*)> bytes_;
    std::int64_t size_;
};

// One SQLite connection, for one thread at a time. Every failure is an SQLiteError.
// Outside values always go in as parameters, never into the SQL text.
class SQLiteDatabase {
public:
    enum class Access { readOnly, readOnlyBesideWriters, readWrite, readWriteExisting };

    // A read-write connection creates a missing file, private to the user; a read-only one never writes the
    // database, and on a disk without room for the index of its log leaves the index as it is; one of an existing
    // file fails where there is none. One beside writers is read-only, for a process that never writes the database
    // (SQLite shares one index among the connections of a process, and one opened read-only would keep its writers
    // from writing): where the disk has no room to set the index up again, it leaves the index as it is from the
    // start, rather than giving its room back to the disk as the first connection to a database does. It then reads
    // through the index that another process keeps, or reads the log itself where none is connected; where there is
    // no index at all, or the disk has room, it is as a read-only one. Beside a log that holds no page, none leaves
    // the index as it is: SQLite's reader that does so waits there for a writer that may never come.
    SQLiteDatabase(const std::filesystem::path& path, Access access,
                   std::chrono::milliseconds busyTimeout = std::chrono::seconds(1));
    // A database of its own in memory, gone with the connection.
    static SQLiteDatabase inMemory();

    // Runs any number of statements that take no parameters.
    void execute(std::string_view script);
    SQLiteStatement statement(std::string_view sql);

    // Runs one statement and gives the number of rows that it changed.
    int run(std::string_view sql, const SQLiteValues& values = {});
    std::vector<SQLiteRow> rows(std::string_view sql, const SQLiteValues& values = {});
    std::optional<SQLiteRow> firstRow(std::string_view sql, const SQLiteValues& values = {});
    bool exists(std::string_view sql, const SQLiteValues& values = {}) { return firstRow(sql, values).has_value(); }

    // The first column of the first row; nothing when there is no row or the column is not a T.
    template <class T>
    std::optional<T> value(std::string_view sql, const SQLiteValues& values = {}) {
        const auto row = firstRow(sql, values);
        return row ? row->values().front().as<T>() : std::nullopt;
    }

    // The first column of every row, each of which must be a T.
    template <class T>
    std::vector<T> column(std::string_view sql, const SQLiteValues& values = {}) {
        std::vector<T> result;
        for (const auto& row : rows(sql, values))
            result.push_back(row.get<T>(row.columns().front()));
        return result;
    }

    bool inTransaction() const;

    // The database `schema` ("main", or one attached) as it stands.
    SQLiteImage image(std::string_view schema = "main");
    // Opens `image` read-only under the name `schema` beside the connection's own database, until it is detached.
    void attach(std::string_view schema, SQLiteImage image);
    // Has the statement that runs now, or the next one, fail with SQLITE_INTERRUPT. Any thread may call.
    void interrupt();
    // Writes the pages that the transaction under way changed out to the file or its log, so that what it writes at
    // its commit is known to have room.
    void flushCache();
    // The bytes of the pages that the connection holds in memory, changed or not: a bound of what flushCache() writes
    // of the transaction under way, with the log's own words for each page. Nothing where some changed pages went out
    // before, for want of room in memory, since those are no longer counted.
    std::optional<std::int64_t> heldPageBytes();
    // In WAL mode, leaves the log and its index beside the file when the last connection closes, emptied, so that a
    // read-only connection finds them there, also where it could not create them, as on a full disk.
    void keepLogFiles();
    // In WAL mode, whether what the log holds stays in it when the last connection closes, for whoever empties it in
    // its own time and order, rather than going into the file with the log then truncated as `keepLogFiles` has it.
    void leaveLogUnemptiedOnClose(bool leave = true);

    // Has `listener` called with the table's name for every row that is inserted, updated or deleted.
    // It must not use the connection.
    void setChangeListener(std::function<void(std::string_view table)> listener);
    // Raises `count` by one as each statement begins to run, until it is given null: what a caller reads is weighed
    // by its queries. The count may be read on any thread.
    void countStatements(std::atomic<std::int64_t>* count);

private:
    explicit SQLiteDatabase(sqlite3* handle);

    std::unique_ptr<std::function<void(std::string_view)>> listener_;
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> handle_;
};

// Calls `read(false)`, which may take every JSON document that it parses to be well formed, and where one is not,
// `read(true)`, which must check each one first: a check parses a document whole, which costs as much as reading it.
template <class Read>
auto readAssumingWellFormedJson(Read&& read) {
    try {
        return read(false);
    } catch (const SQLiteError& error) {
        if (!error.isMalformedJson())
            throw;
    }
    return read(true);
}

} // namespace orvane
