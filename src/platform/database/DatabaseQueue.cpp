/*
 * Runs reads and writes of one SQLite connection under a recursive mutex and tells observers which
 * tables a commit changed. A write passes through enter(), the lock, begin(), the body and
 * commit(), while the connection's change listener gathers table names in changedTables_. commit()
 * matches those names against the observers before and after COMMIT. The guard that begin()
 * returns rolls back whatever a failure leaves open. Migrations take the same path, with foreign
 * keys switched off around each.
 */
#include "platform/database/DatabaseQueue.h"

#include "base/Log.h"

#include <sqlite3.h>

#include <algorithm>

namespace orvane {

namespace {

// The reads and writes under way on this thread, of any queue, one within another.
thread_local int usesOnThisThread = 0;

} // namespace

DatabaseQueue::DatabaseQueue(const std::filesystem::path& path, std::chrono::milliseconds busyTimeout)
    : path_(path), busyTimeout_(busyTimeout), database_(connect(path, SQLiteDatabase::Access::readWrite, busyTimeout)) {
    listenForChanges();
}

SQLiteDatabase DatabaseQueue::connect(const std::filesystem::path& path, SQLiteDatabase::Access access,
                                      std::chrono::milliseconds busyTimeout) {
    SQLiteDatabase database(path, access, busyTimeout);
    // EXTRA also flushes the removal of the journal, which is the moment of the commit.
    database.execute("PRAGMA foreign_keys = ON; PRAGMA synchronous = EXTRA; PRAGMA secure_delete = ON");
    return database;
}

void DatabaseQueue::listenForChanges() {
    database_.setChangeListener([this](std::string_view table) {
        if (!changedTables_.contains(table))
            changedTables_.emplace(table);
    });
}

ScopeExit DatabaseQueue::enter() {
    // The guard exists before the count goes up, so a beforeUse_ that throws still has the count
    // lowered. A read or write inside beforeUse_ sees a count of 2 and does not call it again.
    ScopeExit left([] { --usesOnThisThread; });
    if (++usesOnThisThread == 1 && beforeUse_)
        beforeUse_();
    return left;
}

void DatabaseQueue::reconnect() {
    const std::scoped_lock lock(mutex_);
    // If connecting throws, the old connection stays in place. The change listener belongs to the
    // connection, so the new one needs its own.
    database_ = connect(path_, SQLiteDatabase::Access::readWriteExisting, busyTimeout_);
    changedTables_.clear();
    listenForChanges();
}

void DatabaseQueue::migrate(std::span<const Migration> migrations) {
    const std::scoped_lock lock(mutex_);
    const auto applied = appliedMigrations();
    // With a and b recorded and a and c listed, b throws here before c can run.
    for (const auto& id : applied)
        if (std::ranges::find(migrations, id, &Migration::id) == migrations.end())
            throw Error(DatabaseError::newerSchema, 0, "the database has recorded the unknown migration " + id);
    for (const auto& migration : migrations)
        if (std::ranges::find(applied, migration.id) == applied.end())
            apply(migration);
}

std::vector<std::string> DatabaseQueue::appliedMigrations() {
    return read([](SQLiteDatabase& db) {
        return db.exists("SELECT 1 FROM sqlite_master WHERE name = 'schema_migrations'")
                   ? db.column<std::string>("SELECT id FROM schema_migrations ORDER BY rowid")
                   : std::vector<std::string>();
    });
}

void DatabaseQueue::apply(const Migration& migration) {
    database_.execute("PRAGMA foreign_keys = OFF");
    const ScopeExit enforce([this] { bestEffort("database", [&] { database_.execute("PRAGMA foreign_keys = ON"); }); });
    write([&](SQLiteDatabase& db) {
        db.execute("CREATE TABLE IF NOT EXISTS schema_migrations (id TEXT NOT NULL PRIMARY KEY)");
        // The record and the migration's changes share a transaction, so a failure undoes both. An
        // id already recorded inserts no row and gives 0.
        if (db.run("INSERT OR IGNORE INTO schema_migrations VALUES (?)", {migration.id}) == 0)
            return; // Another connection got here first.
        migration.apply(db);
        if (db.exists("PRAGMA foreign_key_check"))
            throw SQLiteError(SQLITE_CONSTRAINT, "FOREIGN KEY constraint failed in migration " + migration.id);
    });
}

ScopeExit DatabaseQueue::observe(std::set<std::string> tables, std::function<void(SQLiteDatabase&)> observer) {
    return addObserver({std::move(tables), std::move(observer)});
}

ScopeExit DatabaseQueue::observeBeforeCommit(std::set<std::string> tables,
                                             std::function<void(SQLiteDatabase&)> observer) {
    return addObserver({std::move(tables), std::move(observer), /*beforeCommit=*/true});
}

ScopeExit DatabaseQueue::addObserver(Observer observer) {
    const std::scoped_lock lock(mutex_);
    // List iterators stay valid as other observers come and go, so each guard can erase its own
    // entry.
    const auto entry = observers_.insert(observers_.end(), std::move(observer));
    return ScopeExit([this, entry] {
        const std::scoped_lock removalLock(mutex_);
        observers_.erase(entry);
    });
}

void DatabaseQueue::notify(bool beforeCommit, const std::set<std::string, std::less<>>& changed) {
    // The write has happened, or will, so an observer's failure must not be reported as the writer's.
    for (const auto& observer : observers_)
        if (observer.beforeCommit == beforeCommit &&
            std::ranges::any_of(observer.tables, [&](const auto& table) { return changed.contains(table); }))
            bestEffort("database", [&] { observer.notify(database_); });
}

ScopeExit DatabaseQueue::begin(std::string_view statement) {
    // A nested write fails here, before the outer write's table names are cleared or a second
    // rollback guard exists.
    database_.execute(statement);
    changedTables_.clear();
    return ScopeExit([this] {
        // After a commit, or an error on which SQLite itself rolled back, nothing is open. A
        // read's snapshot ends through this ROLLBACK too.
        if (database_.inTransaction())
            bestEffort("database", [&] { database_.execute("ROLLBACK"); });
    });
}

void DatabaseQueue::commit(const std::function<void()>& lastStep) {
    notify(/*beforeCommit=*/true, changedTables_);
    if (lastStep)
        lastStep();
    database_.execute("COMMIT");
    // The names are moved out first, because an observer that calls read() reaches begin(), which
    // clears changedTables_.
    notify(/*beforeCommit=*/false, std::exchange(changedTables_, {}));
}

} // namespace orvane
