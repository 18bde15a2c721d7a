/*
 * Moves jobs and their steps between states with conditional updates: the WHERE clause tests the
 * old state, and a changed row count of 1 tells the caller that the move took place. Only then are
 * the steps or the stored failure touched, so a job in another state is left alone. Settling after
 * a crash reads the running ids first and then takes the lock of each job before its own
 * transaction.
 */
#include "local/library/JobJournal.h"

#include "base/Json.h"
#include "core/providers/ProviderConfiguration.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

bool reopenJobRun(SQLiteDatabase& db, const JobTables& tables, const Uuid& jobID, const Uuid& runID) {
    if (db.run(fmt::format("UPDATE {} SET status='running',run_id=? WHERE id=? AND status IN ('failed','interrupted')",
                           tables.jobs),
               {runID, jobID}) != 1)
        return false;
    keepJobFailure(db, tables, jobID, nullptr);
    return true;
}

void keepJobFailure(SQLiteDatabase& db, const JobTables& tables, const Uuid& jobID, const Json* failure) {
    const auto stored =
        db.value<std::string>(fmt::format("SELECT configuration FROM {} WHERE id=?", tables.jobs), {jobID});
    if (!stored)
        return;
    auto json = parseJson(*stored);
    // The old failure is dropped first and that text kept as the fallback, so a new failure that
    // is too long still clears the old one.
    json.erase(std::string(jobFailureKey));
    auto encoded = writeJson(json, Slashes::escaped);
    if (failure) {
        json[std::string(jobFailureKey)] = *failure;
        if (auto kept = writeJson(json, Slashes::escaped); kept.size() <= ProviderConfiguration::maximumEncodedBytes)
            encoded = std::move(kept);
    }
    if (encoded != *stored)
        db.run(fmt::format("UPDATE {} SET configuration=? WHERE id=?", tables.jobs), {Blob{std::move(encoded)}, jobID});
}

bool endJobRun(SQLiteDatabase& db, const JobTables& tables, const Uuid& jobID, std::string_view status,
               const std::optional<Uuid>& runID) {
    // A null ?4 matches any run. The fresh run_id leaves the ended run with an id that no longer
    // matches the row.
    if (db.run(fmt::format("UPDATE {} SET status=?1,run_id=?2 WHERE id=?3 AND status='running' "
                           "AND (?4 IS NULL OR run_id=?4)",
                           tables.jobs),
               {status, Uuid::random(), jobID, runID}) != 1)
        return false;
    db.run(fmt::format("UPDATE {} SET state='unknown',attempt_id=NULL WHERE job_id=? AND state IN ({})", tables.steps,
                       tables.inFlight),
           {jobID});
    return true;
}

bool cancelJob(SQLiteDatabase& db, const JobTables& tables, const Uuid& jobID) {
    // A job that is already cancelled matches too: it gets another run_id and the result is true
    // again.
    if (db.run(fmt::format("UPDATE {} SET status='cancelled',run_id=? WHERE id=? AND status!='complete'", tables.jobs),
               {Uuid::random(), jobID}) != 1)
        return false;
    // Finished steps keep their state and results.
    db.run(fmt::format("UPDATE {} SET state='cancelled',attempt_id=NULL WHERE job_id=? AND state!='complete'",
                       tables.steps),
           {jobID});
    return true;
}

int settleAbandonedJobs(DatabaseQueue& database, const JobLocks& locks, std::string_view runningJobs,
                        const std::function<bool(SQLiteDatabase&, const Uuid&)>& settle) {
    const auto running = database.read([&](SQLiteDatabase& db) {
        std::vector<Uuid> ids;
        for (const auto& row : db.rows(runningJobs))
            if (const auto id = row.find<Uuid>("id"))
                ids.push_back(*id);
        return ids;
    });
    int settled = 0;
    for (const auto& id : running)
        if (const auto held = locks.tryLock(id))
            settled += database.write([&](SQLiteDatabase& db) { return settle(db, id); }) ? 1 : 0;
    return settled;
}

} // namespace orvane
