#include "agent_share/store/SearchIndexPurge.h"

#include "base/Task.h"

#include <fmt/format.h>
#include <pthread.h>

namespace orvane {

namespace {

std::string insertSQL(std::string_view table, std::size_t columns) {
    std::string sql = fmt::format("INSERT INTO {} VALUES(?", table);
    for (std::size_t column = 1; column < columns; ++column)
        sql += ",?";
    return sql + ")";
}

// Every row of `table` of `from` into the same table of `to`.
void copyTable(SQLiteDatabase& from, SQLiteDatabase& to, std::string_view table, const std::stop_token& stop) {
    auto rows = from.statement(fmt::format("SELECT * FROM {}", table));
    std::optional<SQLiteStatement> insert;
    for (std::size_t count = 0; rows.step(); ++count) {
        if (count % 1024 == 0)
            throwIfCancelled(stop);
        const auto row = rows.row();
        if (!insert)
            insert = to.statement(insertSQL(table, row.values().size()));
        insert->bind(row.values());
        insert->step();
    }
}

} // namespace

SearchIndexPurge::SearchIndexPurge(const Path& store, const SearchIndex& index, std::string recordings)
    : index_(index),
      recordings_(std::move(recordings)),
      source_(std::in_place, store, SQLiteDatabase::Access::readOnly) {
    // The read begins here, before the caller's connection writes anything out.
    source_->execute("BEGIN");
    scratch_.execute("PRAGMA journal_mode=OFF; BEGIN");
    // The index as the store defines it, without its documents, which only the store's own queries read.
    scratch_.execute(source_->value<std::string>("SELECT sql FROM sqlite_schema WHERE name=?", {index_.name}).value());
    thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
}

SearchIndexPurge::~SearchIndexPurge() {
    if (thread_.joinable()) {
        thread_.request_stop();
        scratch_.interrupt();
    }
}

void SearchIndexPurge::run(const std::stop_token& stop) {
    pthread_setname_np(pthread_self(), "search index");
    try {
        purged_.emplace(purge(stop));
    } catch (...) {
        failure_ = std::current_exception();
    }
    // Where it failed, the store's writer must not wait for it either.
    source_.reset();
}

SQLiteImage SearchIndexPurge::purge(const std::stop_token& stop) {
    for (const auto kind : searchIndexTables) {
        const auto table = fmt::format("{}_{}", index_.name, kind);
        scratch_.execute(fmt::format("DELETE FROM {}", table));
        copyTable(*source_, scratch_, table, stop);
    }
    scratch_.execute("CREATE TEMP TABLE forgotten(id INTEGER PRIMARY KEY, text TEXT NOT NULL)");
    {
        auto documents = source_->statement(index_.documentsSQL);
        documents.bind({recordings_});
        auto forgotten = scratch_.statement("INSERT INTO forgotten VALUES(?,?)");
        for (std::size_t count = 0; documents.step(); ++count) {
            if (count % 1024 == 0)
                throwIfCancelled(stop);
            forgotten.bind(documents.row().values());
            forgotten.step();
        }
    }
    // All that it reads of the store is in memory: the store's writer no longer waits for it.
    source_.reset();
    throwIfCancelled(stop);
    scratch_.execute(
        fmt::format("INSERT INTO {0}({0}, rowid, text) SELECT 'delete', id, text FROM forgotten", index_.name));
    throwIfCancelled(stop);
    scratch_.execute(fmt::format("INSERT INTO {0}({0}) VALUES('optimize'); COMMIT", index_.name));
    auto image = scratch_.image();
    return image;
}

void SearchIndexPurge::putInto(SQLiteDatabase& store) {
    thread_.join();
    if (failure_)
        std::rethrow_exception(failure_);
    const auto schema = fmt::format("purged_{}", index_.name);
    store.attach(schema, std::move(*purged_));
    purged_.reset();
    for (const auto kind : searchIndexTables)
        store.execute(fmt::format("DELETE FROM main.{0}_{1}; INSERT INTO main.{0}_{1} SELECT * FROM {2}.{0}_{1}",
                                  index_.name, kind, schema));
}

} // namespace orvane
