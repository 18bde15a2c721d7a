/*
 * Carries a live job through its life in the library database: begin() claims the single run slot
 * and the job's lock, later calls change the row, and finish() or cancel() ends it and gives the
 * slot back. Calls that take an origin go through verify() inside the transaction that makes their
 * change, so a check cannot go stale before the write. A successful change raises the row's
 * revision. The slot is guarded by a mutex, the rows by the database's transactions.
 */
#include "local/live/RealtimeTranscriptionStore.h"

#include "base/Json.h"
#include "base/Log.h"
#include "local/library/JobJournal.h"
#include "local/library/LocalLibrary.h"
#include "local/live/RealtimeJobRows.h"
#include "local/live/RealtimeSeekStore.h"
#include "local/providers/ProviderJobPins.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

namespace {

using namespace RealtimeJobRows;
using enum RealtimeError;

// Versions are counted per sentence; the byte limit below covers the payloads of all versions of
// all sentences in a job, 2097152 bytes in total.
constexpr std::int64_t maximumVersions = 100;
constexpr std::size_t maximumJobBytes = 2 << 20;

// COALESCE keeps a gap reason that the job already has, so the first one recorded wins. Clearing
// active_run makes verify() refuse any later change, and lets recover() pass the job over. The
// provider pin goes in the same transaction, so a job cannot end and stay pinned.
void endJob(SQLiteDatabase& db, const Uuid& jobID, RealtimePhase end, std::optional<RealtimeGapReason> gap) {
    db.run("UPDATE realtime_jobs SET phase=?,active_run=NULL,gap=COALESCE(gap,?),revision=revision+1 WHERE id=?",
           {end, gap.transform([](auto reason) { return std::to_underlying(reason); }), jobID});
    ProviderJobPins::unpin(db, JobKind::realtime, jobID);
}

// A lock file that cannot be had is this store's failure, whatever the file system said.
template <class Step>
auto lockingFailsAsUnavailable(Step step) {
    // Only library errors are translated. The `busy` that a held lock gives is a RealtimeError
    // already and passes through unchanged.
    try {
        return step();
    } catch (const Error<LocalLibraryError>& error) {
        throw Error(unavailable, error.number(), error.what());
    }
}

// Versions are only added, never replaced. If the latest version of a sentence is 3, the same
// content again writes nothing and changed content becomes version 4. A change back to the content
// of version 2 is also a new version, since only the latest is compared.
void storeVersion(SQLiteDatabase& db, const RealtimeSentence& sentence) {
    const auto& jobID = sentence.origin.jobID;
    const auto latest = db.firstRow("SELECT version,payload FROM realtime_sentences WHERE job_id=? AND sentence_id=? "
                                    "ORDER BY version DESC LIMIT 1",
                                    {jobID, sentence.sentenceID});
    if (latest && decodeSentence(latest->get<std::string>("payload")) == sentence)
        return;
    const auto versions = latest ? latest->get<std::int64_t>("version") : 0;
    const Blob payload{encodeJson(sentence)};
    // COALESCE turns the empty sum of a job without sentences into 0.
    const auto held = db.firstRow("SELECT COUNT(*) AS count,COALESCE(SUM(length(payload)),0) AS bytes "
                                  "FROM realtime_sentences WHERE job_id=?",
                                  {jobID});
    // A sentence that already has 100 versions is refused. The count is of rows, so each stored
    // version uses up part of maximumSentences, not just each sentence.
    require(payload.bytes.size() <= maximumSentenceBytes && versions < maximumVersions &&
                held->get<std::size_t>("count") < maximumSentences &&
                held->get<std::size_t>("bytes") + payload.bytes.size() <= maximumJobBytes,
            messageTooLarge);
    db.run("INSERT INTO realtime_sentences VALUES(?,?,?,?)", {jobID, sentence.sentenceID, versions + 1, payload});
    db.run("UPDATE realtime_jobs SET revision=revision+1 WHERE id=?", {jobID});
}

} // namespace

// locks_ is built from the member library_, because the parameter has been moved from by then.
// This relies on library_ being declared before locks_.
RealtimeTranscriptionStore::RealtimeTranscriptionStore(std::shared_ptr<LocalLibrary> library,
                                                       std::shared_ptr<ProviderSettingsStore> providers)
    : library_(std::move(library)), providers_(std::move(providers)), locks_(library_->paths(), JobKind::realtime) {}

RealtimeJobSnapshot RealtimeTranscriptionStore::registerJob(const CredentialLease& lease, const Uuid& sessionID,
                                                            const Uuid& taskID) {
    return begin(lease.configuration(), sessionID, taskID,
                 [&](const RealtimeOrigin& origin) { ProviderJobPins(*providers_).beginRealtimeJob(lease, origin); });
}

RealtimeJobSnapshot RealtimeTranscriptionStore::registerLocalJob(const ProviderConfiguration& configuration,
                                                                 const Uuid& sessionID, const Uuid& taskID) {
    return begin(configuration, sessionID, taskID, [&](const RealtimeOrigin& origin) {
        ProviderJobPins(*providers_).beginLocalRealtimeJob(configuration, origin);
    });
}

RealtimeJobSnapshot RealtimeTranscriptionStore::phase(const RealtimeOrigin& origin, RealtimePhase next) {
    // The starting phase is set by registration and the terminal ones by finish() or cancel(),
    // which also unpin the provider and give up the lock.
    require(next != RealtimePhase::registered && !isTerminal(next), invalidInput);
    return changeRunning(origin, [&](SQLiteDatabase& db, const RealtimeJobSnapshot& job) {
        require(canAdvance(job.phase, next), conflict);
        db.run("UPDATE realtime_jobs SET phase=?,revision=revision+1 WHERE id=?", {next, origin.jobID});
    });
}

RealtimeJobSnapshot RealtimeTranscriptionStore::format(const RealtimeOrigin& origin, const CaptureFormat& format) {
    require(format.channels() <= 2, invalidInput);
    return changeRunning(origin, [&](SQLiteDatabase& db, const RealtimeJobSnapshot& job) {
        // Sending the same format again succeeds without raising the revision; a different one is
        // a conflict.
        if (job.sourceFormat)
            return require(job.sourceFormat == format, conflict);
        db.run("UPDATE realtime_jobs SET source_format=?,revision=revision+1 WHERE id=?",
               {Blob{encodeJson(format)}, origin.jobID});
    });
}

RealtimeJobSnapshot RealtimeTranscriptionStore::accept(const RealtimeSentence& sentence) {
    // A job that is not bound to a recording yet skips the comparison with the saved source.
    const auto& jobID = sentence.origin.jobID;
    // The last sentences arrive after the recording is saved, within a deadline that hashing it for each would break.
    if (const auto bound = library_->database().read([&](SQLiteDatabase& db) { return boundSource(db, jobID); }))
        require(library_->postSourceInfo(bound->recordingID) ==
                    PostSourceInfo{bound->recordingID, bound->metadata, bound->fingerprint},
                conflict);
    return changeRunning(sentence.origin, [&](SQLiteDatabase& db, const RealtimeJobSnapshot&) {
        // Called for its check alone, as its result is dropped. The binding was read in an earlier
        // transaction, so it is looked at again in the one that writes.
        boundSource(db, jobID);
        // A partial sentence is checked like a final one and the job is returned, but nothing is
        // stored and the revision stays.
        if (sentence.isFinal)
            storeVersion(db, sentence);
    });
}

RealtimeClockProgress RealtimeTranscriptionStore::progress(const RealtimeOrigin& origin, std::int64_t accepted,
                                                           std::int64_t pulled, std::int64_t output,
                                                           std::int64_t sent) {
    // Frames are accepted before they are pulled and output before they are sent, so the first of
    // each pair may not be the smaller. For example, 4800 accepted with 4000 pulled is valid, and
    // 4000 with 4800 is not.
    require(accepted >= pulled && pulled >= 0 && output >= sent && sent >= 0, invalidInput);
    return library_->database().write([&](SQLiteDatabase& db) {
        const auto job = verify(db, origin);
        boundSource(db, origin.jobID);
        // Equal counters are allowed, so a repeated report succeeds and still raises the revision.
        require(accepted >= job.acceptedFrames && pulled >= job.pulledFrames && output >= job.outputFrames &&
                    sent >= job.document.sentFrames,
                conflict);
        db.run("UPDATE realtime_jobs SET accepted_frames=?,pulled_frames=?,output_frames=?,sent_frames=?,"
               "revision=revision+1 WHERE id=?",
               {accepted, pulled, output, sent, origin.jobID});
        // Matches the row just written without reading it again. The addition cannot overflow,
        // because verify() refuses a job whose revision is at the maximum.
        return RealtimeClockProgress{origin.jobID, job.revision + 1, accepted, pulled, output, sent};
    });
}

RealtimeJobSnapshot RealtimeTranscriptionStore::clock(const RealtimeOrigin& origin, std::int64_t accepted,
                                                      std::int64_t pulled, std::int64_t output, std::int64_t sent) {
    // Reads in a second transaction, so the snapshot may already hold a later change.
    return snapshot(progress(origin, accepted, pulled, output, sent).jobID);
}

RealtimeJobSnapshot RealtimeTranscriptionStore::finish(const RealtimeOrigin& origin, RealtimePhase end,
                                                       std::optional<RealtimeGapReason> gap) {
    // Cancelling has its own path, which also works on jobs that this store does not run.
    require(isTerminal(end) && end != RealtimePhase::cancelled, invalidInput);
    auto ended = changeRunning(
        origin, [&](SQLiteDatabase& db, const RealtimeJobSnapshot&) { endJob(db, origin.jobID, end, gap); });
    // Reached only once the write has succeeded. If it throws, the slot and the lock stay, and the
    // caller can finish or cancel again.
    release(origin.jobID);
    return ended;
}

RealtimeJobSnapshot RealtimeTranscriptionStore::cancel(const Uuid& jobID) {
    // Stays in scope for the whole call, so that no other store can take the job up while it is
    // being cancelled. For its own job this store holds the lock already and must not ask for it a
    // second time.
    FileDescriptor lock;
    if (!runs(jobID))
        lock = lockJob(jobID);
    auto ended = library_->database().write([&](SQLiteDatabase& db) {
        // A job that was interrupted or failed does become cancelled, though it keeps the gap
        // reason it had.
        if (!isOneOf(readJobWithoutSentences(db, jobID).phase, RealtimePhase::cancelled, RealtimePhase::complete))
            endJob(db, jobID, RealtimePhase::cancelled, RealtimeGapReason::cancelled);
        return readJob(db, jobID);
    });
    release(jobID);
    return ended;
}

void RealtimeTranscriptionStore::recordCompletedStream(const RealtimeStreamSeal& seal) {
    auto& database = library_->database();
    // The seal is committed by itself first, so that a failure to publish the map cannot undo it.
    database.write([&](SQLiteDatabase& db) { RealtimeSeekStore::record(db, seal); });
    bestEffort("live",
               [&] { database.write([&](SQLiteDatabase& db) { RealtimeSeekStore::publish(db, seal.origin.jobID); }); });
}

RealtimeJobSnapshot RealtimeTranscriptionStore::snapshot(const Uuid& jobID) const {
    return library_->database().read([&](SQLiteDatabase& db) { return readJob(db, jobID); });
}

int RealtimeTranscriptionStore::recover() {
    // Whoever runs a job holds its lock, this store too.
    return lockingFailsAsUnavailable([&] {
        return settleAbandonedJobs(
            library_->database(), locks_, "SELECT id FROM realtime_jobs WHERE active_run IS NOT NULL",
            [](SQLiteDatabase& db, const Uuid& jobID) {
                // The list of jobs was read earlier, and a job may have ended since then, so it is
                // checked again before it is changed. False means there was nothing to settle.
                if (!db.exists("SELECT 1 FROM realtime_jobs WHERE id=? AND active_run IS NOT NULL", {jobID}))
                    return false;
                endJob(db, jobID, RealtimePhase::interrupted, RealtimeGapReason::recovery);
                return true;
            });
    });
}

RealtimeJobSnapshot RealtimeTranscriptionStore::begin(const ProviderConfiguration& configuration, const Uuid& sessionID,
                                                      const Uuid& taskID,
                                                      const std::function<void(const RealtimeOrigin&)>& insert) {
    const RealtimeOrigin origin{Uuid::random(), sessionID, taskID, Uuid::random(), configuration.revision()};
    {
        // The slot is filled under the mutex, so of two registrations at once the second finds it
        // taken and is `busy`. If locking throws, run_ has not been assigned and stays empty.
        const std::scoped_lock guard(mutex_);
        require(!run_, busy);
        run_ = Run{origin.jobID, lockJob(origin.jobID)};
    }
    // When the insert throws, this frees the slot and the lock; otherwise every later registration
    // in this store would be `busy`.
    ScopeExit undo([&] { release(origin.jobID); });
    insert(origin);
    undo.dismiss();

    // Built from what was just inserted and not read back, with the remaining fields at their
    // defaults.
    RealtimeJobSnapshot job{.origin = origin, .configuration = configuration, .document = {}};
    job.document.origin = origin;
    return job;
}

// The check, the change and the final read share one transaction, so the returned snapshot shows
// exactly this change. `change` gets a job without sentences, while the result includes them.
RealtimeJobSnapshot RealtimeTranscriptionStore::changeRunning(const RealtimeOrigin& origin, const Change& change) {
    return library_->database().write([&](SQLiteDatabase& db) {
        change(db, verify(db, origin));
        return readJob(db, origin.jobID);
    });
}

// Gives the job without its sentences.
RealtimeJobSnapshot RealtimeTranscriptionStore::verify(SQLiteDatabase& db, const RealtimeOrigin& origin) const {
    // Holding the slot is not enough: the row must still carry this run's ID, and the whole origin
    // must match.
    require(runs(origin.jobID) &&
                db.exists("SELECT 1 FROM realtime_jobs WHERE id=? AND active_run=?", {origin.jobID, origin.runID}),
            conflict);
    auto job = readJobWithoutSentences(db, origin.jobID);
    require(job.origin == origin && !job.terminal() && job.revision < std::numeric_limits<std::int64_t>::max(),
            conflict);
    return job;
}

FileDescriptor RealtimeTranscriptionStore::lockJob(const Uuid& jobID) const {
    return lockingFailsAsUnavailable([&] { return locks_.lock(jobID, busy); });
}

bool RealtimeTranscriptionStore::runs(const Uuid& jobID) const {
    const std::scoped_lock guard(mutex_);
    return run_ && run_->jobID == jobID;
}

// Does nothing for a job that is not in the slot, so cancelling another job leaves the running one
// alone.
void RealtimeTranscriptionStore::release(const Uuid& jobID) {
    const std::scoped_lock guard(mutex_);
    if (run_ && run_->jobID == jobID)
        run_.reset();
}

} // namespace orvane
