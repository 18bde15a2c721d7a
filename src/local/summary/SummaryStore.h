#pragma once

#include "core/summary/SummaryJob.h"
#include "local/library/LocalLibrary.h"
#include "local/providers/CredentialLease.h"

namespace orvane {

class ProviderSettingsStore;
class SQLiteDatabase;

// One run of a summary job: claim a stage, send it, commit its facts, until the job is complete. It holds the job's
// lock, so a job has one run across all processes. A stage that is complete is never sent again, and the source is
// checked at each step (conflict). Calls block; not thread-safe.
class SummaryRun {
public:
    const SummaryJob& job() const { return job_; }
    const CredentialLease& lease() const { return lease_; }

    // The next stage, now counted as a request. Fails with requestLimit after twenty. A merge of stages that all found
    // nothing is not sent but kept as finding nothing; when that is the last stage, the job ends as foundNothing(),
    // and there is no stage to send.
    std::optional<SummaryStage> claim(const std::stop_token& stop);
    // Stores the facts that SummaryProtocol::decode() gave for the claimed stage. When the last stage found nothing,
    // the job ends as foundNothing().
    void commit(const std::vector<SummaryFact>& facts);

    // Both end the run. A failed job can be resumed, and keeps `failure` until it is; a cancelled one cannot. A
    // complete one stays complete.
    void fail(const SummaryJobFailure& failure);
    void cancel();
    // The run ended its job as cancelled, since nothing in the transcript could be summarised. No summary is kept.
    bool foundNothing() const { return foundNothing_; }

private:
    friend class SummaryStore;
    SummaryRun(std::shared_ptr<LocalLibrary> library, FileDescriptor lock, Uuid runID, SummaryJob job,
               CredentialLease lease);

    const SummaryStage& nextStage() const;
    void passOver(const SummaryStage& stage);
    void endWithNothing();
    void write(const std::function<void(SQLiteDatabase&)>& change);

    std::shared_ptr<LocalLibrary> library_;
    FileDescriptor lock_;
    Uuid runID_;
    SummaryJob job_;
    CredentialLease lease_;
    std::optional<SummaryStage> claimed_;
    bool foundNothing_ = false;
};

// The journal of a library's summary jobs. Nothing is ever sent again unless the user resumes it.
// Calls block, any thread may call, and failures are SummaryError. It only refers to `providers`.
class SummaryStore {
public:
    SummaryStore(std::shared_ptr<LocalLibrary> library, ProviderSettingsStore& providers)
        : library_(std::move(library)), providers_(providers) {}

    SummaryRun start(const SummaryManifest& manifest, CredentialLease lease, const std::stop_token& stop);
    // A failed or interrupted job, with the configuration and key that it began with.
    SummaryRun resume(const Uuid& jobID, const std::stop_token& stop);
    // A job that no run holds; otherwise busy.
    SummaryJob cancel(const Uuid& jobID);
    // Marks the jobs that a crash left running as interrupted, and says how many.
    int recover();

    SummaryJob snapshot(const Uuid& jobID) const;
    std::vector<SummaryJob> jobs(const Uuid& recordingID) const;
    std::vector<SummaryUnfinishedJob> unfinishedJobs() const;
    void setDone(const Uuid& jobID, std::string_view factID, bool done);
    // Whether the audio or the transcript is no longer what the job was made from.
    bool isStale(const SummaryJob& job, const std::stop_token& stop) const;

private:
    FileDescriptor lockJob(const Uuid& jobID) const;

    std::shared_ptr<LocalLibrary> library_;
    ProviderSettingsStore& providers_;
};

} // namespace orvane
