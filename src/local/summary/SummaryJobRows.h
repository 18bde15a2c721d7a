#pragma once

#include "core/summary/SummaryJob.h"
#include "platform/database/SQLiteDatabase.h"

// Summary jobs, within the caller's transaction. A missing or damaged one is SummaryError::unavailable.
namespace orvane::SummaryJobRows {

SummaryJob read(SQLiteDatabase& db, const Uuid& id);
// The recording's newest complete job.
std::optional<SummaryJob> published(SQLiteDatabase& db, const Uuid& recordingID);
// Both newest first.
std::vector<SummaryJob> jobs(SQLiteDatabase& db, const Uuid& recordingID);
std::vector<SummaryUnfinishedJob> unfinishedJobs(SQLiteDatabase& db);

// A running job. Fails with unfinishedJob while the recording has one to resume or cancel, and with busy while
// another runs or the recording has twenty.
void insert(SQLiteDatabase& db, const Uuid& id, const Uuid& runID, const SummaryManifest& manifest,
            const ProviderConfiguration& configuration);

// Gives a failed or interrupted job the run `runID`: busy while another job runs, conflict when this one cannot go on
// or has changed since it was read at `revision`.
void reopen(SQLiteDatabase& db, const Uuid& id, std::int64_t revision, const Uuid& runID);
// Ends a running job's run as `status`, keeping `failure` with it. What was being sent may or may not have arrived.
void suspend(SQLiteDatabase& db, const Uuid& id, SummaryJobStatus status,
             const std::optional<SummaryJobFailure>& failure = {});
// Leaves a complete job as it is.
void cancel(SQLiteDatabase& db, const Uuid& id);
// Fails with conflict unless it is a to-do of a complete summary whose recording is not in the trash.
void setDone(SQLiteDatabase& db, const Uuid& id, std::string_view factID, bool done);

} // namespace orvane::SummaryJobRows
