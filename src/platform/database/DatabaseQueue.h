#pragma once

#include "base/ScopeExit.h"
#include "platform/database/SQLiteDatabase.h"

#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <span>
#include <type_traits>

namespace orvane {

// newerSchema: the database has recorded a migration that the list does not have, so a newer build wrote it.
ORVANE_ENUM(DatabaseError, newerSchema);

struct Migration {
    std::string id;
    std::function<void(SQLiteDatabase&)> apply;
};

// A database that many threads share: one connection with foreign keys on, used by one caller at a time.
// A commit is on the disk when write() returns, and deleted content is overwritten.
// Keep bodies short: every other reader and writer waits for them.
class DatabaseQueue {
public:
    DatabaseQueue(const std::filesystem::path& path, std::chrono::milliseconds busyTimeout);

    // Opens the database again in place of the connection, for one whose file is out of reach for good, as on a mount
    // that was lost and is back. The file must be there. The observers stay. Not from within a read or a write.
    void reconnect();
    // Has `reach` called on the caller's thread before each read or write that is not within another read or write
    // (of any queue), outside the lock: a place to reconnect() once the database's folder is back. What it throws
    // fails that read or write. Set it before the queue is shared.
    void setBeforeUse(std::function<void()> reach) { beforeUse_ = std::move(reach); }

    // Runs, in order, those of `migrations` that the database has not recorded, each in a transaction of its own.
    // Foreign keys are checked at the end of each instead of statement by statement. A database that has recorded
    // one that is not in the list fails with newerSchema before anything is written: this build cannot know what
    // that migration changed.
    void migrate(std::span<const Migration> migrations);
    std::vector<std::string> appliedMigrations();

    // Calls `body(SQLiteDatabase&)` on one consistent state and returns its result. It may be called from within
    // another read or write.
    template <class Body>
    auto read(Body&& body) {
        const auto use = enter();
        const std::scoped_lock lock(mutex_);
        const auto snapshot = database_.inTransaction() ? ScopeExit() : begin("BEGIN");
        return body(database_);
    }

    // Calls `body(SQLiteDatabase&)` in a transaction that commits whole, or rolls back whole when it throws.
    // Writes do not nest. `lastStep`, when given, runs after the observers that come before the commit and just before
    // it, so that what it leaves outside the database shows that they have run; when it throws, the write rolls back.
    template <class Body>
    auto write(Body&& body, const std::function<void()>& lastStep = nullptr) {
        const auto use = enter();
        const std::scoped_lock lock(mutex_);
        const auto rollback = begin("BEGIN IMMEDIATE");
        if constexpr (std::is_void_v<std::invoke_result_t<Body&, SQLiteDatabase&>>) {
            body(database_);
            commit(lastStep);
        } else {
            auto result = body(database_);
            commit(lastStep);
            return result;
        }
    }

    // Has `observer` called after each commit that changed one of `tables`: on the writer's thread, before its
    // write() returns and before any other caller gets in. It may read; it must not write or add or drop observers.
    // Dropping the result, which must not outlive the queue, ends the calls.
    ScopeExit observe(std::set<std::string> tables, std::function<void(SQLiteDatabase&)> observer);
    // The same, called just before such a commit, when what the transaction wrote can be read but is not yet on the
    // disk: what the observer does outside the database is done before a crash can leave the change committed. The
    // commit goes ahead whatever the observer does.
    ScopeExit observeBeforeCommit(std::set<std::string> tables, std::function<void(SQLiteDatabase&)> observer);

private:
    struct Observer {
        std::set<std::string> tables;
        std::function<void(SQLiteDatabase&)> notify;
        bool beforeCommit = false;
    };

    ScopeExit addObserver(Observer observer);
    // Counts a read or write on this thread until the result is dropped; the first calls beforeUse_.
    ScopeExit enter();
    void notify(bool beforeCommit, const std::set<std::string, std::less<>>& changed);

    // The result rolls back whatever is still open when it is dropped.
    ScopeExit begin(std::string_view statement);
    void commit(const std::function<void()>& lastStep = nullptr);
    void apply(const Migration& migration);
    static SQLiteDatabase connect(const std::filesystem::path& path, SQLiteDatabase::Access access,
                                  std::chrono::milliseconds busyTimeout);
    void listenForChanges();

    const std::filesystem::path path_;
    const std::chrono::milliseconds busyTimeout_;
    std::recursive_mutex mutex_;
    SQLiteDatabase database_;
    std::set<std::string, std::less<>> changedTables_;
    std::list<Observer> observers_;
    std::function<void()> beforeUse_;
};

} // namespace orvane
