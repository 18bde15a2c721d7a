/*
 * Takes summary jobs from creation to their end. SummaryStore starts, resumes, cancels and
 * recovers jobs; a SummaryRun works through the stages of one, with claim() marking the next stage
 * as being sent and commit() storing its facts, in turn until the job ends. The changes of a run
 * go through write(), which first makes sure that the run still owns the job and then reads it
 * afresh. A run holds the lock of its job while the job runs, and resume(), cancel() and recover()
 * depend on that lock.
 */
#include "local/summary/SummaryStore.h"

#include "base/Json.h"
#include "base/Task.h"
#include "core/summary/SummaryProtocol.h"
#include "local/library/JobJournal.h"
#include "local/providers/ProviderJobPins.h"
#include "local/summary/PublishedSummaries.h"
#include "local/summary/SummaryJobRows.h"
#include "local/summary/SummarySourceRows.h"
#include "local/summary/SummarySources.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

using enum SummaryError;

SummaryRun::SummaryRun(std::shared_ptr<LocalLibrary> library, FileDescriptor lock, Uuid runID, SummaryJob job,
                       CredentialLease lease)
    : library_(std::move(library)),
      lock_(std::move(lock)),
      runID_(runID),
      job_(std::move(job)),
      lease_(std::move(lease)) {}

// Gives the next stage that needs a request, or nothing when the final merge has nothing to work
// on, in which case the job has been cancelled.
std::optional<SummaryStage> SummaryRun::claim(const std::stop_token& stop) {
    SummarySources::checkAudio(*library_, job_.manifest.recordingID, stop);
    // Merges of empty results are settled here without a request. `stage` is a copy because
    // passOver() replaces job_, and with it the graph that nextStage() refers to.
    for (auto stage = nextStage(); SummaryProtocol::hasNothingToMerge(stage, job_.results); stage = nextStage()) {
        if (stage == job_.graph.back()) {
            endWithNothing();
            return std::nullopt;
        }
        passOver(stage);
    }
    // Tested after the loop, since stages that are passed over cost no request.
    require(job_.requestCount < SummaryProtocol::maximumRequests, requestLimit);
    claimed_ = nextStage();
    write([&](SQLiteDatabase& db) {
        SummarySourceRows::verify(db, job_.manifest);
        // A stage whose state is 'unknown' may be sent again. One that is already 'sending'
        // changes no row, so a second claim() before commit() gives busy.
        require(db.run("UPDATE summary_stages SET state='sending',attempt_id=? "
                       "WHERE job_id=? AND stage_id=? AND state IN ('ready','unknown')",
                       {Uuid::random(), job_.id, claimed_->id}) == 1,
                busy);
        // Counted together with the claim, before the caller can send anything, so a request that
        // gets no answer still uses up one of the allowed number.
        db.run("UPDATE summary_jobs SET requests=requests+1 WHERE id=?", {job_.id});
    });
    return *claimed_;
}

void SummaryRun::commit(const std::vector<SummaryFact>& facts) {
    require(claimed_.has_value(), conflict);
    SummaryProtocol::validateStage(facts, *claimed_, job_.manifest, job_.results);
    const bool last = claimed_ == job_.graph.back();
    // An empty final result ends the job without a summary. An empty result of an earlier stage is
    // stored like any other, since other stages may still have found something.
    if (last && facts.empty())
        return endWithNothing();
    // The empty stop token means that this check cannot be cancelled.
    SummarySources::checkAudio(*library_, job_.manifest.recordingID, {});
    write([&](SQLiteDatabase& db) {
        SummarySourceRows::verify(db, job_.manifest);
        // Only a stage that is being sent takes a result, so facts cannot replace those of a stage
        // that is already complete.
        require(
            db.run(
                "UPDATE summary_stages SET state='complete',result=? WHERE job_id=? AND stage_id=? AND state='sending'",
                {Blob{encodeJson(facts)}, job_.id, claimed_->id}) == 1,
            conflict);
        db.run("UPDATE summary_jobs SET revision=revision+1,status=? WHERE id=?",
               {last ? SummaryJobStatus::complete : SummaryJobStatus::running, job_.id});
        // The last stage, the complete status and the release of the pin are written together;
        // until then the pin stays, as resume() gets its lease through it.
        if (last)
            ProviderJobPins::unpin(db, JobKind::summary, job_.id);
    });
}

void SummaryRun::fail(const SummaryJobFailure& failure) {
    // Does nothing once the job has ended, so a late failure cannot change a complete or cancelled
    // job.
    if (job_.status == SummaryJobStatus::running)
        write([&](SQLiteDatabase& db) { SummaryJobRows::suspend(db, job_.id, SummaryJobStatus::failed, failure); });
}

void SummaryRun::cancel() {
    if (job_.status == SummaryJobStatus::running)
        write([&](SQLiteDatabase& db) { SummaryJobRows::cancel(db, job_.id); });
}

// The first stage in graph order that has no result. Fails with conflict when each stage has one.
const SummaryStage& SummaryRun::nextStage() const {
    const auto stage =
        std::ranges::find_if(job_.graph, [&](const auto& entry) { return !job_.results.contains(entry.id); });
    require(stage != job_.graph.end(), conflict);
    return *stage;
}

// Keeps, without asking the model, that a merge of stages that found nothing finds nothing.
void SummaryRun::passOver(const SummaryStage& stage) {
    write([&](SQLiteDatabase& db) {
        SummarySourceRows::verify(db, job_.manifest);
        require(db.run("UPDATE summary_stages SET state='complete',result=? "
                       "WHERE job_id=? AND stage_id=? AND state IN ('ready','unknown')",
                       {Blob{encodeJson(std::vector<SummaryFact>())}, job_.id, stage.id}) == 1,
                busy);
        db.run("UPDATE summary_jobs SET revision=revision+1 WHERE id=?", {job_.id});
    });
}

// There is no summary to keep, and nothing to resume: sending the transcript again would find nothing again.
void SummaryRun::endWithNothing() {
    write([&](SQLiteDatabase& db) { SummaryJobRows::cancel(db, job_.id); });
    foundNothing_ = true;
}

// Makes a change only while this run owns the job, and lets go of the lock once the job no longer runs.
void SummaryRun::write(const std::function<void(SQLiteDatabase&)>& change) {
    // The ownership test, the change and the new read share one write. With job_ at revision 4, a
    // commit raises the row to 5 and job_ takes that over for the next test; a holder of the old
    // copy gets conflict. If something throws, job_ keeps its former value.
    job_ = library_->database().write([&](SQLiteDatabase& db) {
        require(db.exists("SELECT 1 FROM summary_jobs WHERE id=? AND run_id=? AND revision=? AND status='running'",
                          {job_.id, runID_, job_.revision}),
                conflict);
        change(db);
        return SummaryJobRows::read(db, job_.id);
    });
    // Let go only after the write has returned, so another holder of the lock finds the final
    // status stored.
    if (job_.status != SummaryJobStatus::running)
        lock_ = {};
}

SummaryRun SummaryStore::start(const SummaryManifest& manifest, CredentialLease lease, const std::stop_token& stop) {
    SummarySources::checkAudio(*library_, manifest.recordingID, stop);
    const auto jobID = Uuid::random();
    const auto runID = Uuid::random();
    // Locked before the row exists, so the new job is not seen as running without its lock.
    auto lock = lockJob(jobID);
    std::optional<SummaryJob> job;
    // The job is inserted with the configuration handed to the callback and read back there, so
    // the run begins with what was stored.
    ProviderJobPins(providers_).beginSummaryJob(lease, jobID, [&](SQLiteDatabase& db, const auto& configuration) {
        SummaryJobRows::insert(db, jobID, runID, manifest, configuration);
        job = SummaryJobRows::read(db, jobID);
    });
    return {library_, std::move(lock), runID, std::move(*job), std::move(lease)};
}

SummaryRun SummaryStore::resume(const Uuid& jobID, const std::stop_token& stop) {
    // The lock comes before the snapshot, so the checks below are not made while another run is
    // working on the job.
    auto lock = lockJob(jobID);
    auto job = snapshot(jobID);
    require(job.resumable() && job.requestCount < SummaryProtocol::maximumRequests && !isStale(job, stop), conflict);
    auto lease = ProviderJobPins(providers_).pinnedSummaryLease(jobID);
    // The job goes on only with the configuration that it was started with.
    require(lease.configuration() == job.configuration, conflict);

    const auto runID = Uuid::random();
    // Passing the revision of the snapshot makes reopen() fail if the job changed during the
    // checks, which ran outside this write.
    library_->database().write([&](SQLiteDatabase& db) { SummaryJobRows::reopen(db, jobID, job.revision, runID); });
    // The snapshot was taken before reopening, so its status and failure are brought up to date by
    // hand. Its revision stays, and the first write() compares it: reopening must therefore leave
    // the revision as it is.
    job.status = SummaryJobStatus::running;
    job.failure.reset();
    return {library_, std::move(lock), runID, std::move(job), std::move(lease)};
}

// Needs the lock, so it gives busy while a run holds it; a job that is running is cancelled
// through its SummaryRun.
SummaryJob SummaryStore::cancel(const Uuid& jobID) {
    const auto lock = lockJob(jobID);
    return library_->database().write([&](SQLiteDatabase& db) {
        SummaryJobRows::cancel(db, jobID);
        return SummaryJobRows::read(db, jobID);
    });
}

int SummaryStore::recover() {
    return settleAbandonedJobs(library_->database(), JobLocks(library_->paths(), JobKind::summary),
                               "SELECT id FROM summary_jobs WHERE status='running'",
                               [](SQLiteDatabase& db, const Uuid& id) {
                                   // Counted whether or not it still ran once its lock was had.
                                   SummaryJobRows::suspend(db, id, SummaryJobStatus::interrupted);
                                   return true;
                               });
}

SummaryJob SummaryStore::snapshot(const Uuid& jobID) const {
    return library_->database().read([&](SQLiteDatabase& db) { return SummaryJobRows::read(db, jobID); });
}

std::vector<SummaryJob> SummaryStore::jobs(const Uuid& recordingID) const {
    return library_->database().read([&](SQLiteDatabase& db) { return SummaryJobRows::jobs(db, recordingID); });
}

std::vector<SummaryUnfinishedJob> SummaryStore::unfinishedJobs() const {
    return library_->database().read(SummaryJobRows::unfinishedJobs);
}

void SummaryStore::setDone(const Uuid& jobID, std::string_view factID, bool done) {
    markSummaryTodo(*library_, jobID, factID, done);
}

bool SummaryStore::isStale(const SummaryJob& job, const std::stop_token& stop) const {
    const bool intact =
        outcomeOf([&] { SummarySources::checkAudio(*library_, job.manifest.recordingID, stop); }).has_value();
    // A cancelled check says nothing about the audio. Throwing here keeps it from being reported
    // as stale.
    throwIfCancelled(stop);
    return !intact ||
           library_->database().read([&](SQLiteDatabase& db) { return SummarySourceRows::isStale(db, job.manifest); });
}

FileDescriptor SummaryStore::lockJob(const Uuid& jobID) const {
    return JobLocks(library_->paths(), JobKind::summary).lock(jobID, busy);
}

} // namespace orvane
