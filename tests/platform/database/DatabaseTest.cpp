/*
 * Checks SQLiteDatabase directly, on files in temporary folders or on a small disk that can be
 * filled or made read-only, and then DatabaseQueue through the Queue fixture. The fixture applies
 * migration "one" before each of its tests, so the tables parent and child exist, and a test that
 * migrates further appends to the same list. Writes go through queue.write and counts through
 * queue.read. The observer tests also open a read-only connection of their own on the same file,
 * which tells what is committed from what is still pending.
 */
#include "platform/database/DatabaseQueue.h"
#include "platform/files/Files.h"
#include "support/base/Testing.h"
#include "support/platform/SmallDisk.h"

#include <sqlite3.h>

namespace orvane::test {
namespace {

using Access = SQLiteDatabase::Access;
using testing::ElementsAre;

// The lambda holds its own copy of sql, because the migration is run after this function has
// returned.
Migration script(std::string id, std::string sql) {
    return {std::move(id), [sql](SQLiteDatabase& db) { db.execute(sql); }};
}

TEST(SQLiteDatabase, ReadOnlyNeverCreatesOrWritesAndTakesAnyPath) {
    const TemporaryFolder folder;
    // Read as an SQLite URI without escaping, this name would mean something else: %41 would
    // become "A", ?mode=rwc would ask for the file to be created, and # would cut off the rest.
    const auto path = folder / "a b%41?mode=rwc#.sqlite";
    EXPECT_THROW(SQLiteDatabase(path, Access::readOnly), SQLiteError);
    EXPECT_FALSE(std::filesystem::exists(path));

    // The connection is a temporary that closes at the end of this statement, before the mode is
    // looked at and the reader opens the file.
    SQLiteDatabase(path, Access::readWrite).execute("CREATE TABLE t (v); INSERT INTO t VALUES (1)");
    EXPECT_EQ(FileDescriptor::open(path, O_RDONLY).status().st_mode & 0777, 0600u);
    SQLiteDatabase reader(path, Access::readOnly);
    EXPECT_EQ(reader.value<int>("SELECT v FROM t"), 1);
    EXPECT_THROW(reader.run("DELETE FROM t"), SQLiteError);
}

// SQLite has one word for every database that it may not write; only one on a read-only file system is called so.
TEST(SQLiteDatabase, OnlyADatabaseOnAReadOnlyFileSystemIsRefusedAsReadOnly) {
    const TemporaryFolder folder;
    const SmallDisk disk(folder / "disk");
    const auto path = disk.folder() / "db";
    SQLiteDatabase(path, Access::readWrite).execute("CREATE TABLE t (v)");
    // Gives -1 when the insert succeeds, and otherwise the errno found in the error, where 0 means
    // that SQLite refused without a system error behind it.
    const auto causeOfWrite = [](SQLiteDatabase& db) {
        try {
            db.run("INSERT INTO t VALUES (1)");
        } catch (const SQLiteError& error) {
            return errnoOf(error);
        }
        return -1;
    };

    {
        SQLiteDatabase reader(path, Access::readOnly);
        EXPECT_EQ(causeOfWrite(reader), 0) << "opened for reading only";
        // Opened before the rename and written to once, so that the later refusal can only come
        // from the file having lost its name. SQLite refuses to write to a database that was moved
        // while open.
        SQLiteDatabase moved(path, Access::readWrite);
        EXPECT_EQ(causeOfWrite(moved), -1);
        std::filesystem::rename(path, disk.folder() / "elsewhere");
        EXPECT_EQ(causeOfWrite(moved), 0) << "moved away while open";
        // The old name is put back because the part on the read-only disk opens the same path.
        std::filesystem::rename(disk.folder() / "elsewhere", path);
    }
    disk.setReadOnly(true);
    // Asking for write access still succeeds here and reading works; it is the insert that must
    // report EROFS.
    SQLiteDatabase db(path, Access::readWrite);
    EXPECT_EQ(db.value<int>("SELECT count(*) FROM t"), 1);
    EXPECT_EQ(causeOfWrite(db), EROFS);
}

// A journal that cannot be made is SQLite's "cannot open", which a read-only file system also gives.
TEST(SQLiteDatabase, AJournalThatTheReadOnlyFileSystemRefusesIsReadOnly) {
    const TemporaryFolder folder;
    const SmallDisk disk(folder / "disk");
    const auto path = disk.folder() / "db";
    // WAL mode is recorded in the database file itself, so the next connection also wants a log
    // beside it. The one made here is removed when this last connection closes, and the read-only
    // disk cannot take a new one.
    SQLiteDatabase(path, Access::readWrite).execute("PRAGMA journal_mode=WAL; CREATE TABLE t (v)");
    disk.setReadOnly(true);
    // Opening and writing both stand in the try, so the test holds whichever of the two first
    // needs the journal.
    try {
        SQLiteDatabase db(path, Access::readWrite);
        db.run("INSERT INTO t VALUES (1)");
        FAIL() << "written";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.code(), SQLITE_CANTOPEN) << error.what();
        EXPECT_EQ(errnoOf(error), EROFS);
    }
}

// Writing out the pages held in memory fails on a full disk without SQLite recording why on the connection.
TEST(SQLiteDatabase, PagesThatAFullDiskCannotTakeAreRefusedAsAFullDisk) {
    const TemporaryFolder folder;
    const SmallDisk disk(folder / "disk");
    SQLiteDatabase db(disk.folder() / "db", Access::readWrite);
    db.execute("PRAGMA journal_mode=WAL; CREATE TABLE t (v)");
    // 200 rows of 1000 bytes make about 200 kB of changed pages. BEGIN has no COMMIT, so they are
    // still waiting to be written when the disk fills up, and flushCache is the call that fails.
    db.execute("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
               "INSERT INTO t SELECT randomblob(1000) FROM n");
    disk.fill();
    try {
        db.flushCache();
        FAIL() << "written";
    } catch (const SQLiteError& error) {
        EXPECT_TRUE(error.isFull()) << error.what();
        EXPECT_STREQ(error.what(), "SQLite 13: database or disk is full");
    }
}

TEST(SQLiteDatabase, BindsAndReadsEveryKindOfValue) {
    const TemporaryFolder folder;
    SQLiteDatabase db(folder / "db", Access::readWrite);
    const auto id = Uuid::random();
    // The length is given because a string built from the bare literal would end at the NUL, after
    // "a".
    const std::string withNul("a\0b", 3);
    // There are five placeholders and four values. The last one, rest, stays unbound, which SQLite
    // reads as NULL, so asking for it as an int throws below.
    const auto row = *db.firstRow("SELECT ? AS id, ? AS text, ? AS real, typeof(?) AS empty, '12' AS digits, ? AS rest",
                                  {id, withNul, -2.9, Blob{}});
    EXPECT_EQ(row.get<Uuid>("id"), id);
    EXPECT_EQ(row.get<std::string>("text"), withNul);
    // A real is cut towards zero: -2.9 gives -2, not -3.
    EXPECT_EQ(row.get<int>("real"), -2);
    // An empty blob must stay a blob. Bound as NULL it would give "null" here.
    EXPECT_EQ(row.get<std::string>("empty"), "blob");
    // Text is not converted to a number, even when it consists of digits.
    EXPECT_EQ(row.find<int>("digits"), std::nullopt);
    EXPECT_THROW(row.get<int>("rest"), SQLiteError);
    // Too many values are an error, unlike too few, which the row above relies on.
    EXPECT_THROW(db.run("SELECT ?", {1, 2}), SQLiteError);
    EXPECT_THROW(db.statement(" "), SQLiteError);
}

struct Queue : testing::Test {
    TemporaryFolder folder;
    // Declared after folder, so the queue is destroyed before the folder that holds its file.
    DatabaseQueue queue{folder / "db", 5s};
    std::vector<Migration> migrations{
        script("one", "CREATE TABLE parent (id PRIMARY KEY); CREATE TABLE child (parent REFERENCES parent (id))")};

    Queue() { queue.migrate(migrations); }

    void run(std::string_view sql) {
        queue.write([&](SQLiteDatabase& db) { db.execute(sql); });
    }
    int parents() {
        return queue.read([](SQLiteDatabase& db) { return *db.value<int>("SELECT count(*) FROM parent"); });
    }
};

TEST_F(Queue, AMigrationRunsOnceAndAFailedOneLeavesNothing) {
    // The child is inserted before its parent, which passes only if references are not checked row
    // by row during a migration. At the end of "two" the reference holds; at the end of "three"
    // child 9 still has no parent, so parent 2 is undone with it and one parent remains.
    migrations.push_back(script("two", "INSERT INTO child VALUES (1); INSERT INTO parent VALUES (1)"));
    migrations.push_back(script("three", "INSERT INTO parent VALUES (2); INSERT INTO child VALUES (9)"));
    EXPECT_THROW(queue.migrate(migrations), SQLiteError);
    EXPECT_THAT(queue.appliedMigrations(), ElementsAre("one", "two"));
    EXPECT_EQ(parents(), 1);
    // Child 1 still refers to parent 1, so the delete must fail once the checks are back on.
    EXPECT_THROW(run("DELETE FROM parent"), SQLiteError) << "foreign keys are enforced again";
}

TEST_F(Queue, ADatabaseThatANewerListMigratedIsRefusedUnchanged) {
    migrations.push_back(script("two", "CREATE TABLE later (v)"));
    queue.migrate(migrations);
    const auto before = readFile(folder / "db");

    // An older build knows only the first, and would add a third of its own.
    DatabaseQueue older(folder / "db", 5s);
    // This list shares "one" with the file but lacks "two", which the file already has. Had the
    // list been accepted, "three" would have been added to a schema that it does not know.
    const std::vector olderMigrations{migrations.front(), script("three", "CREATE TABLE other (v)")};
    EXPECT_ERROR(DatabaseError::newerSchema, older.migrate(olderMigrations));
    EXPECT_THAT(older.appliedMigrations(), ElementsAre("one", "two"));
    // Compared inside EXPECT_TRUE, so that a failure does not print two whole database files.
    EXPECT_TRUE(readFile(folder / "db") == before);
}

TEST_F(Queue, ADatabaseThatCannotGrowIsOutOfSpace) {
    // SQLite does not set this limit below the present size, so 1 means that the file may not grow
    // by a page. The blob of 1 MiB then cannot fit.
    run("PRAGMA max_page_count = 1");
    const auto full = outcomeOf([&] { run("INSERT INTO parent VALUES (zeroblob(1 << 20))"); });
    ASSERT_FALSE(full);
    EXPECT_TRUE(isOutOfSpace(exceptionOf(full.error())));
    // The counterexample: a broken reference also fails the write, but must not be taken for a
    // lack of space.
    const auto refused = outcomeOf([&] { run("INSERT INTO child VALUES (9)"); });
    ASSERT_FALSE(refused);
    EXPECT_FALSE(isOutOfSpace(exceptionOf(refused.error())));
}

TEST_F(Queue, ObserversSeeCommitsOfTheirTablesBeforeTheWriteReturns) {
    std::vector<int> seen;
    auto subscription = queue.observe({"parent"}, [&](SQLiteDatabase&) {
        // Counts through a separate connection, which sees committed rows only. A call made before
        // the commit would record 0 here instead of 2.
        seen.push_back(*SQLiteDatabase(folder / "db", Access::readOnly).value<int>("SELECT count(*) FROM parent"));
    });
    run("INSERT INTO parent VALUES (1), (2)");
    // Child 9 has no parent, so parent 3 is rolled back with it and the observer must not be
    // called.
    EXPECT_THROW(run("INSERT INTO parent VALUES (3); INSERT INTO child VALUES (9)"), SQLiteError);
    // Only child changes in this write, and the observer asked for parent. With the insert after
    // the reset left out as well, two calls remain: 2 and 0.
    run("INSERT INTO child VALUES (1); DELETE FROM child");
    run("DELETE FROM parent");
    subscription.reset();
    run("INSERT INTO parent VALUES (1)");
    EXPECT_THAT(seen, ElementsAre(2, 0));
}

// What an observer before the commit does outside the database is done while the change is not yet on the disk.
TEST_F(Queue, ObserversBeforeTheCommitSeeTheChangeThatIsNotYetCommitted) {
    std::vector<std::pair<int, int>> seen;
    auto subscription = queue.observeBeforeCommit({"parent"}, [&](SQLiteDatabase& db) {
        // The first count comes from the writing connection and the second from a reader of the
        // committed file. Inserting two rows gives (2, 0), and deleting them gives (0, 2).
        seen.emplace_back(*db.value<int>("SELECT count(*) FROM parent"),
                          *SQLiteDatabase(folder / "db", Access::readOnly).value<int>("SELECT count(*) FROM parent"));
    });
    run("INSERT INTO parent VALUES (1), (2)");
    run("INSERT INTO child VALUES (1); DELETE FROM child");
    run("DELETE FROM parent");
    EXPECT_THAT(seen, ElementsAre(std::pair(2, 0), std::pair(0, 2)));
}

TEST_F(Queue, WritersOnManyThreadsTakeTurns) {
    std::vector<std::jthread> writers;
    for (int writer = 0; writer < 4; ++writer)
        writers.emplace_back([&] {
            // The id is the row count, read inside the write. If two writers overlapped, both
            // could read the same count and the second insert would break the primary key; taking
            // turns, 4 threads with 5 writes each store 0 to 19.
            for (int turn = 0; turn < 5; ++turn)
                queue.write([&](SQLiteDatabase& db) { db.run("INSERT INTO parent VALUES (?)", {parents()}); });
        });
    // Destroying a jthread joins it, so all the writes are done before the count.
    writers.clear();
    EXPECT_EQ(parents(), 20);
}

} // namespace
} // namespace orvane::test
