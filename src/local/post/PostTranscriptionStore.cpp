/*
 * Keeps the journal of transcription jobs and lets at most one of them run in this store. begin
 * and restart share one shape: shut out other starts, lock the job, freeze the recording into a
 * snapshot, wrap lock and snapshot in a PostRun, write the database rows, and only then publish
 * the run in run_. Later calls look that run up by job id and hand the work to it, without holding
 * mutex_ while it works. mutex_ guards just starting_ and run_; a run that has ended may linger in
 * run_ until the next tidy-up and counts as none.
 */
#include "local/post/PostTranscriptionStore.h"

#include "base/Log.h"
#include "local/post/PostJobRows.h"
#include "local/post/PostRecovery.h"
#include "local/post/PostRun.h"
#include "local/providers/ProviderJobPins.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

namespace {

using enum PostTranscriptionError;

// Nothing when the recording's bytes are no longer those that were stored.
std::optional<PostSourceSnapshot> freeze(const LocalLibrary& library, const Uuid& recordingID, const Uuid& jobID,
                                         const std::stop_token& stop) {
    try {
        return PostSourceSnapshot::make(library, recordingID, jobID, stop);
    } catch (const Error<LocalLibraryError>& error) {
        // Only this code becomes an empty result. restart discards the job's chunks on it, so a
        // passing failure such as a full disk must not look the same; that one is thrown on and
        // leaves the chunks alone.
        if (error.code() != LocalLibraryError::changedAudio)
            throw;
        return std::nullopt;
    }
}

// Runs inside the caller's single database write. The frame is checked last because it has to be
// the one that holds after the deletion. If the user agreed to send from frame 48000 and finished
// work now reaches only 32000, going on would send 16000 frames nobody agreed to, so the call
// fails with rangeChanged.
void reopenJob(SQLiteDatabase& db, const PostJobSnapshot& job, const Uuid& runID, std::int64_t confirmedStart) {
    PostJobRows::verifySource(db, job.id);
    PostJobRows::reopen(db, job.id, runID);
    PostJobRows::deleteChunks(db, job.id, job.fingerprint);
    require(PostJobRows::resumeFrame(db, job.id) >= confirmedStart, PostRetryError::rangeChanged);
}

} // namespace

// The parameters are moved from, so the later initializers must use library_, which is declared
// first and therefore set by then.
PostTranscriptionStore::PostTranscriptionStore(std::shared_ptr<LocalLibrary> library,
                                               std::shared_ptr<ProviderSettingsStore> providers)
    : library_(std::move(library)),
      providers_(std::move(providers)),
      locks_(library_->paths(), JobKind::post),
      interruptedAtOpening_(library_->recoveryReport().interruptedPostJobs) {}

PostTranscriptionStore::~PostTranscriptionStore() = default;

template <class Call>
auto PostTranscriptionStore::withRun(const Uuid& jobID, PostTranscriptionError otherwise, Call call) {
    // The shared pointer keeps the run alive through the call, even if another thread cancels the
    // job and run_ is cleared meanwhile.
    const auto run = findRun(jobID);
    require(run != nullptr, otherwise);
    // Runs after a throw too, so a call that ends the run and then fails still frees the slot.
    const ScopeExit tidy([this] { forgetEndedRun(); });
    return call(*run);
}

PostJobSnapshot PostTranscriptionStore::start(const Uuid& recordingID, const CredentialLease& lease,
                                              const PostContinuation& from, const std::stop_token& stop) {
    // The configuration comes from the lease itself, so key and configuration cannot disagree.
    return begin(recordingID, lease.configuration(), lease, from, stop);
}

PostJobSnapshot PostTranscriptionStore::startLocal(const Uuid& recordingID, const ProviderConfiguration& configuration,
                                                   const PostContinuation& from, const std::stop_token& stop) {
    require(configuration.fields().localPost.has_value(), conflict);
    return begin(recordingID, configuration, std::nullopt, from, stop);
}

PostJobSnapshot PostTranscriptionStore::startManaged(const Uuid& recordingID,
                                                     const ProviderConfiguration& configuration,
                                                     const PostContinuation& from, const std::stop_token& stop) {
    require(configuration.fields().managedOrigin.has_value(), conflict);
    return begin(recordingID, configuration, std::nullopt, from, stop);
}

CredentialLease PostTranscriptionStore::resume(const Uuid& jobID, std::optional<std::int64_t> confirmedStart,
                                               const std::stop_token& stop) {
    // The lease is never empty here: without a keyless configuration, restart either fetches the
    // pinned one or throws.
    return restart(jobID, std::nullopt, confirmedStart, stop).value();
}

void PostTranscriptionStore::resumeLocal(const Uuid& jobID, const ProviderConfiguration& configuration,
                                         std::optional<std::int64_t> confirmedStart, const std::stop_token& stop) {
    require(configuration.fields().localPost.has_value(), conflict);
    restart(jobID, configuration, confirmedStart, stop);
}

void PostTranscriptionStore::resumeManaged(const Uuid& jobID, const ProviderConfiguration& configuration,
                                           std::optional<std::int64_t> confirmedStart, const std::stop_token& stop) {
    require(configuration.fields().managedOrigin && !configuration.credential(), conflict);
    restart(jobID, configuration, confirmedStart, stop);
}

PostSendingChunk PostTranscriptionStore::prepareAndClaim(const Uuid& jobID, std::optional<std::int64_t> limit,
                                                         bool allowNative, const std::stop_token& stop) {
    return withRun(jobID, busy, [&](PostRun& run) { return run.claim(limit, allowNative, stop); });
}

std::string PostTranscriptionStore::audio(const PostSendingChunk& chunk, const std::stop_token& stop) {
    // The job is taken from the chunk, so a chunk that belongs to another job, or to a run that
    // has ended, finds no run and fails with conflict.
    return withRun(chunk.jobID, conflict, [&](PostRun& run) { return run.audio(chunk, stop); });
}

ManagedAudio PostTranscriptionStore::managedAudio(const PostSendingChunk& chunk, const std::stop_token& stop) {
    return withRun(chunk.jobID, conflict, [&](PostRun& run) { return run.managedAudio(chunk, stop); });
}

PostJobSnapshot PostTranscriptionStore::commit(const PostSendingChunk& chunk, const PostChunkText& result) {
    return withRun(chunk.jobID, conflict, [&](PostRun& run) { return run.commit(chunk, result); });
}

bool PostTranscriptionStore::reduceTruncatedGeminiChunk(const PostSendingChunk& chunk) {
    return withRun(chunk.jobID, conflict, [&](PostRun& run) { return run.reduce(chunk); });
}

void PostTranscriptionStore::fail(const PostSendingChunk& chunk, const std::optional<PostJobFailure>& failure) {
    withRun(chunk.jobID, conflict, [&](PostRun& run) { run.fail(chunk, failure); });
}

void PostTranscriptionStore::interrupt(const Uuid& jobID, const std::optional<PostJobFailure>& failure) {
    withRun(jobID, conflict, [&](PostRun& run) { run.interrupt(failure); });
}

void PostTranscriptionStore::cancel(const Uuid& jobID) {
    const auto run = findRun(jobID);
    // A job that runs here already holds its lock through its run, and asking for it again would
    // make the job look busy to itself. Only a job without a live run here needs the lock taken.
    const auto lock = run ? FileDescriptor() : locks_.lock(jobID, busy);
    // The row is written before the run is ended: if the write throws, the run is still live and
    // the job can go on or be cancelled again.
    library_->database().write([&](SQLiteDatabase& db) { PostJobRows::cancel(db, jobID); });
    library_->faults().reach(PostJournalFault::afterCancel);
    if (run)
        run->end();
    forgetEndedRun();
    sweepAudioCleanup(library_->database(), library_->paths());
}

PostJobSnapshot PostTranscriptionStore::snapshot(const Uuid& jobID) const {
    return library_->database().read([&](SQLiteDatabase& db) { return PostJobRows::snapshot(db, jobID); });
}

std::vector<PostJobSnapshot> PostTranscriptionStore::jobs(const Uuid& recordingID) const {
    auto found = library_->database().read([&](SQLiteDatabase& db) { return PostJobRows::snapshots(db, recordingID); });
    library_->faults().reach(PostJournalFault::afterJobsRead);
    return found;
}

int PostTranscriptionStore::recover() {
    const int interrupted = recoverPostJobs(library_->database(), library_->paths());
    // The exchange hands the opening's count to exactly one caller. With 2 found at opening and 1
    // now, this call gives 3 and the next starts from 0. It comes after the recovery, so a
    // recovery that throws does not lose the count.
    return interrupted + interruptedAtOpening_.exchange(0);
}

GeminiCleanupJournal PostTranscriptionStore::geminiCleanup(const ProviderConfiguration& configuration) const {
    return {library_->database(), configuration};
}

PostJobSnapshot PostTranscriptionStore::begin(const Uuid& recordingID, const ProviderConfiguration& configuration,
                                              const std::optional<CredentialLease>& lease, const PostContinuation& from,
                                              const std::stop_token& stop) {
    // Declared first and so released last, after adopt has set run_. Another start therefore meets
    // either starting_ or the live run, with no gap between them.
    const auto starting = beginStarting();
    if (from.continuing) {
        // A job that has used up its Gemini retries can be continued only with a configuration
        // that it accepts for a retry; otherwise the same cut-off answer would be asked for again.
        const auto earlier = snapshot(*from.continuing);
        require(!earlier.geminiRetryExhausted() || earlier.canRetry(configuration), truncated);
    }
    const auto jobID = Uuid::random();
    const auto runID = Uuid::random();
    // Before the copy is made, so that no sweep takes it for a leftover.
    auto lock = locks_.lock(jobID, invalidInput);
    auto frozen = freeze(*library_, recordingID, jobID, stop);
    require(frozen.has_value(), conflict);
    // Read before the next statement moves the snapshot into the run; the fingerprint and metadata
    // are still needed below.
    const auto source = frozen->source();
    const auto run = std::make_shared<PostRun>(*library_, jobID, runID, std::move(lock), std::move(*frozen));
    // Until the job's rows are written, every failure below has to end the run that now owns the
    // lock and the copy.
    ScopeExit abandon([&] { run->end(); });

    PostJobSnapshot job{.id = jobID,
                        .recordingID = recordingID,
                        .fingerprint = source.fingerprint,
                        .configuration = configuration,
                        .totalFrames = PostAudioStream::totalFrames(source.metadata)};
    // Last look at the stop token. Once the rows are written the job exists, and the caller gets
    // its id instead of a cancellation.
    throwIfCancelled(stop);
    ProviderJobPins(*providers_)
        .beginPostJob(
            configuration, lease,
            {jobID, recordingID, job.fingerprint, job.totalFrames, runID, from.continuing, from.confirmedStart});
    abandon.dismiss();
    adopt(run);
    library_->faults().reach(PostJournalFault::afterStart);
    // The job runs now, so the caller must learn its id even if what it took over cannot be read.
    if (from.continuing)
        bestEffort("post", [&] { job = snapshot(jobID); });
    return job;
}

std::optional<CredentialLease> PostTranscriptionStore::restart(const Uuid& jobID,
                                                               const std::optional<ProviderConfiguration>& keyless,
                                                               std::optional<std::int64_t> confirmedStart,
                                                               const std::stop_token& stop) {
    const auto starting = beginStarting();
    // Locked before the job is read: cancel needs the same lock for a job without a live run here,
    // so it cannot change the status between the check and the reopening.
    auto lock = locks_.lock(jobID, busy);
    const auto job = snapshot(jobID);
    require(isOneOf(job.status, PostJobStatus::failed, PostJobStatus::interrupted), conflict);
    require(!job.geminiRetryExhausted(), truncated);
    // A keyless configuration must equal the one the job began with. Without one the job must be
    // of a kind that needs a key, so a local or hosted job cannot slip through resume.
    require(keyless ? *keyless == job.configuration : job.configuration.fields().needsKey(), conflict);
    auto lease = keyless ? std::nullopt : std::optional(ProviderJobPins(*providers_).pinnedPostLease(jobID));

    auto& database = library_->database();
    // Sweeps on success and failure alike. Being declared before abandon, it runs after it, so a
    // failed run has ended by the time the sweep looks.
    const ScopeExit sweep([&] { sweepAudioCleanup(database, library_->paths()); });
    auto frozen = freeze(*library_, job.recordingID, jobID, stop);
    if (!frozen) {
        // Best effort, because the caller must hear of the conflict even when the chunks cannot be
        // deleted.
        bestEffort("post", [&] { database.write([&](SQLiteDatabase& db) { PostJobRows::deleteChunks(db, jobID); }); });
        throw Error(conflict);
    }
    const auto runID = Uuid::random();
    // freeze proves that the file matches what the library has on record; this compares that
    // record with the audio the job began with. The result is kept because the snapshot is moved
    // away next, and is checked once abandon can end the run.
    const bool isSameAudio = frozen->source().fingerprint == job.fingerprint;
    const auto run = std::make_shared<PostRun>(*library_, jobID, runID, std::move(lock), std::move(*frozen));
    ScopeExit abandon([&] { run->end(); });
    require(isSameAudio, conflict);
    throwIfCancelled(stop);
    library_->faults().reach(PostJournalFault::beforeResume);
    // No confirmed start counts as frame 0, which any resume frame satisfies.
    database.write([&](SQLiteDatabase& db) { reopenJob(db, job, runID, confirmedStart.value_or(0)); });
    abandon.dismiss();
    adopt(run);
    return lease;
}

// The guard takes mutex_ again when it is dropped, so it must not be dropped by a thread that
// holds the mutex.
ScopeExit PostTranscriptionStore::beginStarting() {
    const std::scoped_lock turn(mutex_);
    require(!starting_ && (!run_ || run_->hasEnded()), busy);
    starting_ = true;
    return ScopeExit([this] {
        const std::scoped_lock ending(mutex_);
        starting_ = false;
    });
}

// Called only while starting_ is set, and beginStarting has refused if a live run was there, so
// this replaces nothing but an empty or ended run.
void PostTranscriptionStore::adopt(std::shared_ptr<PostRun> run) {
    const std::scoped_lock turn(mutex_);
    run_ = std::move(run);
}

std::shared_ptr<PostRun> PostTranscriptionStore::findRun(const Uuid& jobID) {
    const std::scoped_lock turn(mutex_);
    // An ended run is treated as absent even while run_ still points to it.
    return run_ && run_->jobID() == jobID && !run_->hasEnded() ? run_ : nullptr;
}

void PostTranscriptionStore::forgetEndedRun() {
    const std::scoped_lock turn(mutex_);
    // Checked again under the mutex: between a run's end and this call another thread may have
    // adopted a new run, which must stay.
    if (run_ && run_->hasEnded())
        run_.reset();
}

} // namespace orvane
