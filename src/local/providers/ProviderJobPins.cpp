/*
 * Starts post, realtime and summary jobs by writing a job's row together with the configuration it
 * will run with. A start checks its arguments first, then opens one write transaction that looks
 * at the saved settings again, because they may have changed since the caller read them, and
 * inserts only after that. A job with a lease also gets a pin, from which pinnedLease issues a new
 * lease when a post or summary job resumes. A leased post job needs just its key to be current,
 * while realtime and summary jobs need the saved configuration to equal theirs.
 */
#include "local/providers/ProviderJobPins.h"

#include "base/Json.h"
#include "core/live/RealtimeAudio.h"
#include "core/live/RealtimeError.h"
#include "core/post/PostTranscriptionError.h"
#include "core/providers/ProviderEndpoints.h"
#include "local/providers/ProviderTables.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

namespace {

constexpr auto invalidCredential = ProviderStoreError::invalidCredential;

// Asks whether the key may go to this endpoint under the lease's own fields. Callers do this
// before they open the transaction, so a refusal leaves no row behind.
void checkDestination(const CredentialLease& lease, const std::string& endpoint) {
    require(lease.credential().allows(lease.configuration().fields(), endpoint), invalidCredential);
}

// Each kind of job pins its configuration in a table of its own.
std::string_view pinTable(JobKind kind) {
    switch (kind) {
    case JobKind::post:
        return "provider_job_pins";
    case JobKind::realtime:
        return "provider_live_pins";
    case JobKind::summary:
        return "provider_summary_pins";
    }
    // A new JobKind needs a case above, because arriving here is undefined behaviour.
    std::unreachable();
}

void insertPin(SQLiteDatabase& database, JobKind kind, Uuid jobID, const CredentialLease& lease) {
    // The pin holds the whole encoded configuration and not a reference to the settings, so a
    // later save does not change what the job resumes with. The values are positional and must
    // follow the column order of all three tables.
    database.run(fmt::format("INSERT INTO {} VALUES(?,?,?)", pinTable(kind)),
                 {jobID, lease.credential().id, Blob{lease.configuration().encoded()}});
}

// Derives the job's configuration again from what is saved now and compares the whole result, so
// any difference in the settings that reaches the derived configuration counts as a change. It has
// to run in the transaction that inserts the job, or a save could slip in between.
bool derivesFromSaved(SQLiteDatabase& database, const ProviderConfiguration& keyless) {
    const auto saved = providerTables::configurations(database).at(ProviderPurpose::transcription);
    const auto& model = keyless.fields().localPost;
    if (!model)
        return !keyless.credential() && keyless == saved.postJobConfiguration();
    // With a local model there are two ways to get from the saved settings to the job's, and the
    // saved configuration itself decides which one is compared.
    return keyless ==
           (saved.allowsInitialLocalPost() ? saved.startingInitialLocalPost(*model) : saved.selectingPostModel(*model));
}

void insertPostJob(SQLiteDatabase& database, const ProviderConfiguration& configuration, const PostJobStart& start) {
    // The recording must still be there, not be marked deleted, and have audio with the
    // fingerprint the caller saw. Otherwise the job would transcribe something other than what was
    // asked for.
    require(database.exists("SELECT 1 FROM recordings r JOIN audio_assets a ON a.recording_id=r.id "
                            "WHERE r.id=? AND r.deleted_at IS NULL AND a.fingerprint=?",
                            {start.recordingID, start.fingerprint}),
            PostTranscriptionError::conflict);
    database.run("INSERT INTO post_jobs VALUES(?,?,?,?,?,'running',?,?,0,?)",
                 {start.jobID, start.recordingID, start.fingerprint, Blob{configuration.encoded()}, postAudioProfile,
                  start.runID, start.totalFrames, Date::now()});
}

// Copies the finished chunks that run without a gap from the first frame, and gives the frame where they end.
std::int64_t takeOverChunks(SQLiteDatabase& database, Uuid cancelledJob, const PostJobStart& start) {
    // Frame positions and results carry over only between jobs on the same recording, audio and
    // profile, and a job that is not cancelled may still be changing its chunks.
    require(database.exists("SELECT 1 FROM post_jobs WHERE id=? AND recording_id=? AND fingerprint=? "
                            "AND status='cancelled' AND profile=?",
                            {cancelledJob, start.recordingID, start.fingerprint, postAudioProfile}),
            PostTranscriptionError::conflict);
    // The end of the copied run is also the start the next chunk must have. With chunks at 0 (100
    // frames), 100 (50 frames) and 200 (60 frames), the first two are copied, the third does not
    // start at 150, and the result is 150. With no chunk at frame 0 it is 0.
    std::int64_t end = 0;
    for (const auto& chunk : database.rows(
             "SELECT * FROM post_chunks WHERE job_id=? AND state='complete' ORDER BY start_frame", {cancelledJob})) {
        if (chunk.find<std::int64_t>("start_frame") != end || !isReusableChunk(chunk, start.fingerprint))
            break;
        // Copies get IDs of their own, so the cancelled job keeps its rows and its outlines.
        const auto id = Uuid::random();
        database.run("INSERT INTO post_chunks(id,job_id,start_frame,frames,reached_end,state,result,"
                     "source_fingerprint,audio_digest) VALUES(?,?,?,?,?,'complete',?,?,?)",
                     {id, start.jobID, end, chunk["frames"], chunk["reached_end"], chunk["result"], start.fingerprint,
                      chunk["audio_digest"]});
        // The text is the same, and so is its outline.
        database.run("INSERT INTO post_chunk_outlines SELECT ?,outline FROM post_chunk_outlines WHERE chunk_id=?",
                     {id, chunk["id"]});
        end += chunk.get<std::int64_t>("frames");
    }
    return end;
}

void insertLiveJob(SQLiteDatabase& database, const ProviderConfiguration& configuration, const RealtimeOrigin& origin) {
    // Checked in the transaction that inserts the row, so two starts cannot both find the library
    // free.
    require(!database.exists("SELECT 1 FROM realtime_jobs WHERE active_run IS NOT NULL"), RealtimeError::busy);
    database.run("INSERT INTO realtime_jobs VALUES(?,?,?,?,?,?,?,'registered',0,0,0,0,0,NULL,NULL,?,NULL)",
                 {origin.jobID, origin.captureSessionID, origin.taskID, origin.runID, origin.runID,
                  Blob{configuration.encoded()}, RealtimeAudio::profile, Date::now()});
}

} // namespace

bool isReusableChunk(const SQLiteRow& chunk, std::string_view fingerprint) {
    // A row that lacks a fingerprint or a digest fails here, and takeOverChunks then ends its run
    // at that row.
    return chunk.find<std::string>("source_fingerprint") == fingerprint && chunk.find<std::string>("audio_digest");
}

// Unlike the other starts, this one takes no operation lock and relies on the checks inside its
// transaction.
void ProviderJobPins::beginPostJob(const ProviderConfiguration& configuration,
                                   const std::optional<CredentialLease>& lease, const PostJobStart& start) {
    const auto& fields = configuration.fields();
    require(fields.purpose == ProviderPurpose::transcription, invalidCredential);
    if (lease) {
        // The configuration is passed beside the lease, so the two must be equal, or the job row
        // and the pin would disagree.
        require(store_.issued(*lease) && lease->configuration() == configuration, invalidCredential);
        checkDestination(*lease, endpoints::transcription(fields));
    } else {
        // Without a lease there is no key to vouch for the job, so its fields must not need one,
        // and a long operation, which may be about to replace the settings, refuses it.
        require(!store_.locks_.operating() && !fields.needsKey(), invalidCredential);
    }

    store_.database_.write([&](SQLiteDatabase& database) {
        require(lease ? providerTables::isCurrent(database, lease->credential())
                      : derivesFromSaved(database, configuration),
                PostTranscriptionError::conflict);
        insertPostJob(database, configuration, start);
        if (lease)
            insertPin(database, JobKind::post, start.jobID, *lease);
        // The new job's row is already in place when chunks are copied to it. If the caller was
        // promised frame 200 and the run ends at 150, the throw undoes the job, the pin and the
        // copies together. Without a confirmed start any run will do, even an empty one.
        if (start.continuing)
            require(takeOverChunks(database, *start.continuing, start) >= start.confirmedStart.value_or(0),
                    PostRetryError::rangeChanged);
    });
}

void ProviderJobPins::beginRealtimeJob(const CredentialLease& lease, const RealtimeOrigin& origin) {
    const auto& configuration = lease.configuration();
    // Asks operating() before the brief operation begins, because both use the same mutex and
    // asking inside it would deadlock. A long operation that starts after this check is still
    // caught by beginBrief.
    require(!store_.locks_.operating() && store_.issued(lease) &&
                origin.configurationRevision == configuration.revision() &&
                sendsAudio(configuration.fields().realtimeEngine),
            invalidCredential);
    checkDestination(lease, endpoints::realtime(configuration.fields()));
    beginWithSavedSettings(configuration, true, [&](SQLiteDatabase& database) {
        insertLiveJob(database, configuration, origin);
        insertPin(database, JobKind::realtime, origin.jobID, lease);
    });
}

void ProviderJobPins::beginLocalRealtimeJob(const ProviderConfiguration& configuration, const RealtimeOrigin& origin) {
    const auto& fields = configuration.fields();
    require(!store_.locks_.operating() && fields.purpose == ProviderPurpose::realtime && fields.usesLocalASR() &&
                origin.configurationRevision == configuration.revision(),
            invalidCredential);
    // No key is involved, so there is neither a currency check nor a pin.
    beginWithSavedSettings(configuration, false,
                           [&](SQLiteDatabase& database) { insertLiveJob(database, configuration, origin); });
}

void ProviderJobPins::beginSummaryJob(const CredentialLease& lease, Uuid jobID, const InsertJob& insertJob) {
    const auto& configuration = lease.configuration();
    require(!store_.locks_.operating() && store_.issued(lease) &&
                configuration.fields().purpose == ProviderPurpose::summary,
            invalidCredential);
    checkDestination(lease, endpoints::summary(configuration.fields()));
    beginWithSavedSettings(configuration, true, [&](SQLiteDatabase& database) {
        // The caller's function runs inside the transaction and under the brief operation, so it
        // must use the database it is given and not call a store method that begins an operation.
        insertJob(database, configuration);
        insertPin(database, JobKind::summary, jobID, lease);
    });
}

CredentialLease ProviderJobPins::pinnedPostLease(Uuid jobID) {
    return pinnedLease(JobKind::post, jobID);
}

CredentialLease ProviderJobPins::pinnedSummaryLease(Uuid jobID) {
    return pinnedLease(JobKind::summary, jobID);
}

void ProviderJobPins::unpin(SQLiteDatabase& database, JobKind kind, const Uuid& jobID) {
    database.run(fmt::format("DELETE FROM {} WHERE job_id=?", pinTable(kind)), {jobID});
}

void ProviderJobPins::beginWithSavedSettings(const ProviderConfiguration& configuration, bool keyed,
                                             const std::function<void(SQLiteDatabase&)>& insert) {
    const auto operation = store_.locks_.beginBrief();
    store_.database_.write([&](SQLiteDatabase& database) {
        // Comparing the whole configuration, revision included, also catches a save that changed
        // the settings and one that changed them back. The key is checked apart from that, and
        // first, as a keyed configuration must have one.
        require((!keyed || providerTables::isCurrent(database, *configuration.credential())) &&
                    providerTables::configurations(database).at(configuration.fields().purpose) == configuration,
                ProviderStoreError::conflict);
        insert(database);
    });
}

CredentialLease ProviderJobPins::pinnedLease(JobKind kind, Uuid jobID) {
    const auto operation = store_.locks_.beginBrief();
    const auto pinned = store_.database_.read([&](SQLiteDatabase& database) {
        return database.value<std::string>(fmt::format("SELECT configuration FROM {} WHERE job_id=?", pinTable(kind)),
                                           {jobID});
    });
    // A job without a pin ends here, and so does an oversized one, before any of it is decoded.
    require(pinned && pinned->size() <= ProviderConfiguration::maximumEncodedBytes, invalidCredential);
    // The pin supplies the configuration, but issueLease still checks the key against the database
    // and takes its lock, so the brief operation must last until it returns.
    return store_.issueLease(decodeJson<ProviderConfiguration>(*pinned));
}

} // namespace orvane
