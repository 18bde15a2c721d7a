/*
 * Runs the functions that end, reopen, cancel and settle jobs against a small SQLite database,
 * then reads the rows back to see what changed. The fixture builds the tables, addJob fills them,
 * and job and steps read them again. Each function under test runs inside a write on the same
 * database and answers whether it changed the job, so a refusal is checked twice, by its answer
 * and by the rows it left alone. The last test adds file locks under a library folder, which
 * decide whether a running job still belongs to someone.
 */
#include "local/library/JobJournal.h"

#include "platform/database/DatabaseQueue.h"
#include "platform/files/Files.h"
#include "support/base/Testing.h"

namespace orvane::test {
namespace {

using testing::ElementsAre;
using testing::Pair;

// inFlight is a piece of SQL, two quoted literals with a comma between them, not the name of a
// single state.
constexpr JobTables tables{.jobs = "jobs", .steps = "steps", .inFlight = "'sending','preparing'"};

// Two tables of the shape that every job store keeps, in a library of their own.
class JobJournal : public testing::Test {
protected:
    JobJournal() {
        database.write([](SQLiteDatabase& db) {
            db.run("CREATE TABLE jobs(id TEXT PRIMARY KEY,status TEXT NOT NULL,run_id TEXT,configuration TEXT NOT NULL "
                   "DEFAULT '{}')");
            db.run("CREATE TABLE steps(job_id TEXT NOT NULL,position INTEGER,state TEXT NOT NULL,attempt_id TEXT)");
        });
    }

    // Gives every step a random attempt_id, so each one starts out claimed and a test can tell a
    // released claim by its null. Positions count from 0 in the order given, which is the order in
    // which steps() returns them.
    Uuid addJob(std::string_view status, const Uuid& runID, std::initializer_list<std::string_view> steps = {}) {
        const auto id = Uuid::random();
        database.write([&](SQLiteDatabase& db) {
            db.run("INSERT INTO jobs(id,status,run_id) VALUES(?,?,?)", {id, status, runID});
            int position = 0;
            for (const auto state : steps)
                db.run("INSERT INTO steps VALUES(?,?,?,?)", {id, position++, state, Uuid::random()});
        });
        return id;
    }

    // The row is used without a check, so the id must come from addJob. run_id may be null, hence
    // the optional.
    std::pair<std::string, std::optional<Uuid>> job(const Uuid& id) {
        const auto row =
            database.read([&](SQLiteDatabase& db) { return db.firstRow("SELECT * FROM jobs WHERE id=?", {id}); });
        return {row->get<std::string>("status"), row->find<Uuid>("run_id")};
    }

    // Each step's state, and whether it is still claimed by an attempt.
    std::vector<std::pair<std::string, bool>> steps(const Uuid& id) {
        std::vector<std::pair<std::string, bool>> found;
        for (const auto& row : database.read([&](SQLiteDatabase& db) {
                 return db.rows("SELECT state,attempt_id FROM steps WHERE job_id=? ORDER BY position", {id});
             }))
            found.emplace_back(row.get<std::string>("state"), !row["attempt_id"].isNull());
        return found;
    }

    template <class Change>
    bool change(Change body) {
        return database.write(body);
    }

    // Members are built in this order and destroyed in reverse, so the database is closed before
    // its folder goes.
    const TemporaryFolder folder;
    const SafeLibraryPaths paths{folder / "Orvane"};
    DatabaseQueue database{folder / "jobs.sqlite", std::chrono::milliseconds(1000)};
};

TEST_F(JobJournal, ARunEndsOnlyForItsOwnRunAndLeavesWhatWasInFlightUnknown) {
    const auto run = Uuid::random();
    const auto id = addJob("running", run, {"complete", "sending", "preparing", "ready"});

    // A random run stands for an attempt that lost the job: its end is refused and the row keeps
    // both status and run.
    EXPECT_FALSE(change([&](SQLiteDatabase& db) { return endJobRun(db, tables, id, "interrupted", Uuid::random()); }));
    EXPECT_THAT(job(id), Pair("running", run));

    EXPECT_TRUE(change([&](SQLiteDatabase& db) { return endJobRun(db, tables, id, "interrupted", run); }));
    const auto [status, ended] = job(id);
    EXPECT_EQ(status, "interrupted");
    // The old run can no longer pass for the job's own.
    EXPECT_NE(ended, run);
    // The two states named in tables.inFlight become unknown and lose their attempt. The complete
    // and the ready step keep theirs.
    EXPECT_THAT(steps(id), ElementsAre(Pair("complete", true), Pair("unknown", false), Pair("unknown", false),
                                       Pair("ready", true)));
    // With no run given there is no run to mismatch, so what refuses this call is that the job is
    // no longer running.
    EXPECT_FALSE(change([&](SQLiteDatabase& db) { return endJobRun(db, tables, id, "failed"); }));

    const auto next = Uuid::random();
    EXPECT_TRUE(change([&](SQLiteDatabase& db) { return reopenJobRun(db, tables, id, next); }));
    EXPECT_THAT(job(id), Pair("running", next));
    // The job is running again under next, and a second reopen must not take it from that run.
    EXPECT_FALSE(change([&](SQLiteDatabase& db) { return reopenJobRun(db, tables, id, Uuid::random()); }));
}

TEST_F(JobJournal, ACancelKeepsWhatIsComplete) {
    const auto run = Uuid::random();
    const auto complete = addJob("complete", run, {"complete"});
    const auto failed = addJob("failed", run, {"complete", "unknown", "ready"});

    EXPECT_FALSE(change([&](SQLiteDatabase& db) { return cancelJob(db, tables, complete); }));
    EXPECT_THAT(job(complete), Pair("complete", run));
    EXPECT_TRUE(change([&](SQLiteDatabase& db) { return cancelJob(db, tables, failed); }));
    EXPECT_EQ(job(failed).first, "cancelled");
    // The complete step keeps its state and its attempt, while unknown and ready both become
    // cancelled and unclaimed.
    EXPECT_THAT(steps(failed), ElementsAre(Pair("complete", true), Pair("cancelled", false), Pair("cancelled", false)));
}

TEST_F(JobJournal, OnlyAJobWhoseLockIsFreeIsSettled) {
    const JobLocks locks(paths, JobKind::summary);
    const auto abandoned = addJob("running", Uuid::random());
    const auto held = addJob("running", Uuid::random());
    const auto changed = addJob("running", Uuid::random());
    addJob("failed", Uuid::random());
    // Kept until the end of the test, so the job counts as still in use while the others are
    // settled.
    const auto holder = locks.tryLock(held);
    ASSERT_TRUE(holder);

    std::set<Uuid> settled;
    const int count = settleAbandonedJobs(database, locks, "SELECT id FROM jobs WHERE status='running'",
                                          [&](SQLiteDatabase& db, const Uuid& id) {
                                              // Under the job's own lock, which nobody else can take meanwhile.
                                              EXPECT_FALSE(locks.tryLock(id));
                                              settled.insert(id);
                                              // The changed job reaches this body but is answered
                                              // with false before endJobRun is called, as if its
                                              // state had moved on.
                                              return id != changed && endJobRun(db, tables, id, "interrupted");
                                          });
    // Three jobs match the query. The held one is passed over, two reach the body, and one of
    // those answers true: settled has two ids but the count is 1.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(settled, (std::set{abandoned, changed}));
    EXPECT_EQ(job(abandoned).first, "interrupted");
    EXPECT_EQ(job(held).first, "running");
}

} // namespace
} // namespace orvane::test
