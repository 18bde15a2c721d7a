/*
 * Turns rows of jobs and chunks into decoded values and makes the changes of state that span both
 * tables. The functions are stateless and open no transaction of their own, so a caller can check,
 * change and read back in one. A chunk's start_frame is its place in the job: texts, resumption
 * and deletion all follow that order. Reads of finished text look only at chunks in state
 * 'complete', while cancelling, reopening, interrupting and keeping a failure go through the
 * shared job journal with the table names given here.
 */
#include "local/post/PostJobRows.h"

#include "base/Json.h"
#include "core/post/PostTranscriptionError.h"
#include "local/library/JobJournal.h"
#include "local/providers/ProviderJobPins.h"

namespace orvane::PostJobRows {

namespace {

using enum PostTranscriptionError;

// The job that a recording publishes comes first, of those of the recording that `j` names.
constexpr std::string_view publishedFirst = "j.status='complete' DESC, j.created_at DESC, j.id";

// A chunk is 'preparing' when it is inserted or reduced and 'sending' once it is claimed.
// 'unknown', which a failed send leaves behind, is not in flight.
constexpr JobTables tables{.jobs = "post_jobs", .steps = "post_chunks", .inFlight = "'sending','preparing'"};

// Leaves out `result`, so walking the chunks does not load their texts.
std::vector<SQLiteRow> chunks(SQLiteDatabase& db, const Uuid& jobID) {
    return db.rows("SELECT start_frame,frames,state='complete' AS finished,prepared,source_fingerprint,audio_digest "
                   "FROM post_chunks WHERE job_id=? ORDER BY start_frame",
                   {jobID});
}

PostChunkText decodedResult(const std::optional<std::string>& result) {
    // A missing result fails like an oversized one, and the size is checked before any decoding.
    // The limit of 6 << 20 is 6,291,456 bytes.
    require(result && result->size() <= maximumResultBytes, invalidResponse);
    return decodeJson<PostChunkText>(*result);
}

// The furthest finished frame, or 0 when nothing is finished. Gaps are not looked for, unlike in
// reusablePrefix().
std::int64_t finishedEnd(SQLiteDatabase& db, const Uuid& jobID) {
    return db
        .value<std::int64_t>("SELECT MAX(start_frame+frames) FROM post_chunks WHERE job_id=? AND state='complete'",
                             {jobID})
        .value_or(0);
}

// Counts frames from 0 for as long as each chunk is finished, reusable and starts exactly where
// the one before ended. With finished, reusable chunks at 0 and 100 of 100 frames each and another
// at 250, the result is 200, because 250 is not 200.
std::int64_t reusablePrefix(SQLiteDatabase& db, const Uuid& jobID, std::string_view fingerprint) {
    std::int64_t end = 0;
    for (const auto& chunk : chunks(db, jobID)) {
        if (!chunk.get<bool>("finished") || chunk.find<std::int64_t>("start_frame") != end ||
            !isReusableChunk(chunk, fingerprint))
            break;
        end += chunk.get<std::int64_t>("frames");
    }
    return end;
}

} // namespace

PostJobSnapshot snapshot(SQLiteDatabase& db, const Uuid& jobID) {
    // The left join keeps a job that has no row in gemini_chunk_limits, which PostRun::reduce()
    // writes only when a chunk has to shrink.
    const auto row = db.firstRow("SELECT j.*,l.frames AS gemini_limit FROM post_jobs j "
                                 "LEFT JOIN gemini_chunk_limits l ON l.job_id=j.id WHERE j.id=?",
                                 {jobID});
    require(row && row->find<Uuid>("recording_id") && row->find<PostJobStatus>("status") &&
                row->find<std::string>("profile") == postAudioProfile,
            unavailable);
    const auto configuration = row->get<std::string>("configuration");
    // Checked before parsing, so an oversized configuration is refused without being decoded.
    require(configuration.size() <= ProviderConfiguration::maximumEncodedBytes, unavailable);
    // Parsed once and read twice: the failure is kept in the same JSON as the configuration, under
    // a key of its own.
    const auto stored = parseJson(configuration);
    PostJobSnapshot job{.id = jobID,
                        .recordingID = row->get<Uuid>("recording_id"),
                        .fingerprint = row->get<std::string>("fingerprint"),
                        .configuration = fromJson<ProviderConfiguration>(stored),
                        .status = row->get<PostJobStatus>("status"),
                        .totalFrames = row->get<std::int64_t>("total_frames"),
                        .revision = row->get<std::int64_t>("revision"),
                        .documents = documents(db, jobID)};
    // A running or complete job counts to its last finished chunk. Any other counts only what a
    // resumption could keep: finished, reusable chunks at 0–100 and 200–300 give 100, not 300.
    job.completedFrames = isOneOf(job.status, PostJobStatus::running, PostJobStatus::complete)
                              ? finishedEnd(db, jobID)
                              : reusablePrefix(db, jobID, job.fingerprint);
    // The limit may be 0, which PostRun::reduce() stores when the chunk cannot shrink further. A
    // later claim then fails as truncated.
    if (job.configuration.fields().usesGeminiChunks())
        job.geminiFrameLimit = row->find<std::int64_t>("gemini_limit");
    job.failure = fieldIfValid<PostJobFailure>(stored, jobFailureKey);
    return job;
}

std::vector<PostJobSnapshot> snapshots(SQLiteDatabase& db, const Uuid& recordingID) {
    std::vector<PostJobSnapshot> jobs;
    // Each job is read in full with its texts, and one that cannot be read fails the whole list.
    for (const auto& row :
         db.rows("SELECT id FROM post_jobs WHERE recording_id=? ORDER BY created_at DESC, id", {recordingID}))
        jobs.push_back(snapshot(db, row.get<Uuid>("id", unavailable)));
    return jobs;
}

std::vector<PostChunkText> documents(SQLiteDatabase& db, const Uuid& jobID) {
    std::vector<PostChunkText> texts;
    for (const auto& row :
         db.rows("SELECT result FROM post_chunks WHERE job_id=? AND state='complete' ORDER BY start_frame", {jobID})) {
        // One missing, oversized or damaged result fails the whole call, so a caller does not get
        // a text with a silent gap.
        texts.push_back(decodedResult(row.find<std::string>("result")));
    }
    return texts;
}

std::optional<ProviderSpeakerScope> publishedScope(SQLiteDatabase& db, const Uuid& recordingID,
                                                   const std::optional<Uuid>& historicalJobID) {
    // A null ?2 lets through every job of the recording. With an id, the recording must still
    // match, so a job of another recording gives no scope. The comparison with 'complete' is 1 or
    // 0, so descending order puts an older complete job before a newer failed one.
    static const auto sql = fmt::format("SELECT j.id,j.fingerprint,j.revision,r.provider_name_epoch FROM post_jobs j "
                                        "LEFT JOIN recordings r ON r.id=j.recording_id "
                                        "WHERE j.recording_id=?1 AND (?2 IS NULL OR j.id=?2) ORDER BY {} LIMIT 1",
                                        publishedFirst);
    const auto row = db.firstRow(sql, {recordingID, historicalJobID});
    if (!row)
        return std::nullopt;
    // The left join lets a job without a recordings row through, and its epoch then becomes -1.
    return ProviderSpeakerScope{recordingID, row->get<std::string>("fingerprint"), row->get<Uuid>("id", unavailable),
                                row->get<std::int64_t>("revision"),
                                row->find<std::int64_t>("provider_name_epoch").value_or(-1)};
}

std::map<Uuid, std::vector<std::string>> publishedTexts(SQLiteDatabase& db, std::span<const Uuid> recordingIDs) {
    // The chunks are put in order here rather than by SQL, which would copy each text once more to sort it.
    const auto sql = [](bool checked) {
        // The window function numbers the jobs of each recording apart, and rank 1 is the one
        // publishedScope() would choose without a historical job. PostRun::commit() stores results
        // as blobs, for which SQLite's length() counts bytes, so ?2 is the same limit as in
        // decodedResult().
        return fmt::format(
            "SELECT p.recording_id,c.start_frame,json_extract(c.result,'$.fullText') FROM "
            "(SELECT j.id,j.recording_id,row_number() OVER (PARTITION BY j.recording_id ORDER BY {}) AS rank "
            "FROM post_jobs j WHERE j.recording_id IN (SELECT value FROM json_each(?1))) p "
            "JOIN post_chunks c ON c.job_id=p.id WHERE p.rank=1 AND c.state='complete' AND length(c.result)<=?2{}",
            publishedFirst, checked ? " AND json_valid(c.result)" : "");
    };
    // json_extract raises an error on malformed JSON and would end the whole statement. The
    // checked form tests each text with json_valid, at the cost of a further pass over it.
    static const std::string quick = sql(false), checked = sql(true);
    // The ids travel as one JSON array, so the same SQL serves any number of recordings. A
    // repeated id changes nothing, and an empty span gives an empty map.
    const SQLiteValues values{encodeJson(std::vector(recordingIDs.begin(), recordingIDs.end())),
                              std::int64_t(maximumResultBytes)};
    using Chunks = std::map<Uuid, std::vector<std::pair<std::int64_t, std::string>>>;
    auto chunks = readAssumingWellFormedJson([&](bool check) {
        auto statement = db.statement(check ? checked : quick);
        statement.bind(values);
        // Made anew in each call of the lambda, so a second reading does not add to the rows of
        // one that broke off.
        Chunks read;
        while (statement.step())
            if (auto text = statement.column(2).as<std::string>())
                read[statement.column(0).as<Uuid>().value()].emplace_back(
                    statement.column(1).as<std::int64_t>().value(), *std::move(text));
        return read;
    });
    std::map<Uuid, std::vector<std::string>> texts;
    for (auto& [recording, read] : chunks) {
        // Sorts by start frame alone; the texts are moved, not compared.
        std::ranges::sort(read, {}, &std::pair<std::int64_t, std::string>::first);
        auto& ordered = texts[recording];
        ordered.reserve(read.size());
        for (auto& [start, text] : read)
            ordered.push_back(std::move(text));
    }
    return texts;
}

std::optional<ProviderPostPublication> publication(SQLiteDatabase& db, const Uuid& recordingID,
                                                   const std::optional<Uuid>& historicalJobID) {
    // The scope's revision rises with each committed chunk, so scope and texts must be read in the
    // same transaction to belong together.
    return publishedScope(db, recordingID, historicalJobID).transform([&](const ProviderSpeakerScope& scope) {
        return ProviderPostPublication(scope, documents(db, scope.publishedJobID));
    });
}

int finishedChunkCount(SQLiteDatabase& db, const Uuid& jobID) {
    return db.value<int>("SELECT COUNT(*) FROM post_chunks WHERE job_id=? AND state='complete'", {jobID}).value_or(0);
}

std::optional<std::vector<PostChunkOutline>> outlines(SQLiteDatabase& db, const Uuid& jobID) {
    std::vector<PostChunkOutline> found;
    // The left join returns a finished chunk without an outline as a null. An inner join would
    // drop it and pass off a shorter list as complete. A job with no finished chunk gives an empty
    // list, not nullopt.
    for (const auto& row : db.rows("SELECT o.outline FROM post_chunks c LEFT JOIN post_chunk_outlines o "
                                   "ON o.chunk_id=c.id WHERE c.job_id=? AND c.state='complete' ORDER BY c.start_frame",
                                   {jobID})) {
        const auto outline = row.find<std::string>("outline");
        if (!outline)
            return std::nullopt;
        // One that is damaged leaves the chunk to be read whole, which then says what is wrong.
        try {
            found.push_back(decodeJson<PostChunkOutline>(*outline));
        } catch (const Error<JsonError>&) {
            return std::nullopt;
        }
    }
    return found;
}

void keepOutline(SQLiteDatabase& db, const Uuid& chunkID, const std::optional<std::string>& result) {
    std::optional<PostChunkText> chunk;
    try {
        // Decoding the stored form, rather than taking the caller's value, proves that the chunk
        // can be read back before it gets an outline.
        chunk = decodedResult(result);
    } catch (const std::runtime_error&) {
        return;
    }
    db.run("INSERT OR REPLACE INTO post_chunk_outlines VALUES(?,?)",
           {chunkID, Blob{encodeJson(PostChunkOutline::of(*chunk))}});
}

void outlineFinishedChunks(SQLiteDatabase& db) {
    // The ids are collected before the loop adds to the table that this query tests, and then one
    // text is loaded at a time. A chunk whose text does not decode still has no outline, so the
    // next call tries it again.
    const auto ids = db.column<Uuid>("SELECT c.id FROM post_chunks c WHERE c.state='complete' AND NOT EXISTS "
                                     "(SELECT 1 FROM post_chunk_outlines o WHERE o.chunk_id=c.id)");
    for (const auto& id : ids)
        keepOutline(db, id, db.value<std::string>("SELECT result FROM post_chunks WHERE id=?", {id}));
}

void verifySource(SQLiteDatabase& db, const Uuid& jobID) {
    // All inner joins, so a missing recording or audio asset fails just as a changed fingerprint
    // does. PostRun calls this inside the transaction that makes the change, so the answer still
    // holds when the change is written.
    require(db.exists("SELECT 1 FROM post_jobs j JOIN recordings r ON r.id=j.recording_id "
                      "JOIN audio_assets a ON a.recording_id=r.id "
                      "WHERE j.id=? AND r.deleted_at IS NULL AND a.fingerprint=j.fingerprint",
                      {jobID}),
            conflict);
}

std::int64_t resumeFrame(SQLiteDatabase& db, const Uuid& jobID) {
    // The first unfinished chunk decides, even if later ones are complete. With chunks complete at
    // 0–100 and 'unknown' at 100, it is 100; with both complete to 200, it is 200; with none, 0.
    return db
        .value<std::int64_t>("SELECT MIN(start_frame) FROM post_chunks WHERE job_id=? AND state!='complete'", {jobID})
        .value_or(finishedEnd(db, jobID));
}

void deleteChunks(SQLiteDatabase& db, const Uuid& jobID, const std::optional<std::string>& keeping) {
    const auto rows = chunks(db, jobID);
    // A chunk without audio has nothing cut from a wrong source and does not start the cut, but it
    // goes if it lies behind it. If the first chunk matches, the second was prepared from other
    // audio and the third is not prepared, the second and third are deleted.
    const auto cut = std::ranges::find_if(rows, [&](const SQLiteRow& chunk) {
        const bool hasAudio = chunk.get<bool>("finished") || chunk.find<int>("prepared") == 1;
        return !keeping || (hasAudio && !isReusableChunk(chunk, *keeping));
    });
    if (cut == rows.end())
        return;
    const SQLiteValues tail{jobID, (*cut)["start_frame"]};
    // Must run before the deletion, since it reads the ids from the rows about to go. A finished
    // chunk may already be queued by PostRun::commit(), hence OR IGNORE.
    db.run("INSERT OR IGNORE INTO post_audio_cleanup SELECT id,job_id FROM post_chunks "
           "WHERE job_id=? AND start_frame>=?",
           tail);
    db.run("DELETE FROM post_chunks WHERE job_id=? AND start_frame>=?", tail);
}

void cancel(SQLiteDatabase& db, const Uuid& jobID) {
    require(cancelJob(db, tables, jobID), conflict);
    // Only the cancelled chunks are queued here, because PostRun::commit() queues each finished
    // one as it stores the text.
    db.run("INSERT OR IGNORE INTO post_audio_cleanup SELECT id,job_id FROM post_chunks "
           "WHERE job_id=? AND state='cancelled'",
           {jobID});
    // A failed or interrupted job keeps its pin, since it can be reopened; a cancelled one cannot.
    unpin(db, jobID);
}

void reopen(SQLiteDatabase& db, const Uuid& jobID, const Uuid& runID) {
    require(reopenJobRun(db, tables, jobID, runID), conflict);
}

void keepFailure(SQLiteDatabase& db, const Uuid& jobID, const std::optional<PostJobFailure>& failure) {
    // Held in a local so that the pointer passed below stays valid during the call. Null stands
    // for no failure.
    const auto json = failure.transform([](const PostJobFailure& kept) { return toJson(kept); });
    keepJobFailure(db, tables, jobID, json ? &*json : nullptr);
}

// PostRun passes its own run, so one that has since been replaced gets false. Recovery passes
// none, as it ends whichever run the row names.
bool interrupt(SQLiteDatabase& db, const Uuid& jobID, const std::optional<Uuid>& runID) {
    return endJobRun(db, tables, jobID, "interrupted", runID);
}

void unpin(SQLiteDatabase& db, const Uuid& jobID) {
    ProviderJobPins::unpin(db, JobKind::post, jobID);
}

} // namespace orvane::PostJobRows
