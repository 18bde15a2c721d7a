#pragma once

#include "base/JsonFields.h"
#include "local/library/JobLocks.h"

#include <functional>

namespace orvane {

class DatabaseQueue;
class SQLiteDatabase;

// The rows of a kind of job that runs in turns: one in `jobs`, whose `status` is 'running' while the run `run_id`
// holds it and whose `configuration` JSON keeps how its last run failed, and its steps in `steps`, each sent to the
// provider under an `attempt_id`. Every call works within the caller's transaction. The names are our own tables, never
// outside input.
struct JobTables {
    std::string_view jobs;
    std::string_view steps;
    // The states of a step on its way to the provider, as an SQL list.
    std::string_view inFlight;
};

// Gives a failed or interrupted job the new run `runID`, forgetting how it failed, and says whether it did.
bool reopenJobRun(SQLiteDatabase& db, const JobTables& tables, const Uuid& jobID, const Uuid& runID);
// Ends the run of a running job as `status`, if it is `runID` or none is given, and says whether it did. A step that
// was in flight may or may not have arrived, so it is 'unknown' from then on.
bool endJobRun(SQLiteDatabase& db, const JobTables& tables, const Uuid& jobID, std::string_view status,
               const std::optional<Uuid>& runID = std::nullopt);
// How the last run of a job failed, kept under this key in the JSON of its `configuration`. Readers that do not know
// the key pass over it, so a library that keeps one still opens in builds from before it was kept.
inline constexpr std::string_view jobFailureKey = "failure";
// Keeps `failure` with the job, or nothing where it is null. One too long to keep is left out, rather than leave the
// job's configuration too long to be read.
void keepJobFailure(SQLiteDatabase& db, const JobTables& tables, const Uuid& jobID, const Json* failure);
// Cancels a job that is not complete, and its steps that are not, and says whether it did.
bool cancelJob(SQLiteDatabase& db, const JobTables& tables, const Uuid& jobID);

// Settles the jobs that have lost their process, as a launch does after a crash: of the ids that the query
// `runningJobs` gives, each whose lock nobody holds is passed to `settle` under that lock, in a transaction of its
// own. Counts the times `settle` returns true; it returns false for a job that has meanwhile changed.
int settleAbandonedJobs(DatabaseQueue& database, const JobLocks& locks, std::string_view runningJobs,
                        const std::function<bool(SQLiteDatabase&, const Uuid&)>& settle);

} // namespace orvane
