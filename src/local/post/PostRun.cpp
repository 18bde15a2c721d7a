/*
 * Takes a job forward one chunk at a time. claim() finds or creates the next row, cuts its audio
 * from the run's copy and marks it as sending under a fresh attempt id; audio() or managedAudio()
 * then hands out that audio, and commit(), reduce() or fail() settles the claim. Audio is cut and
 * written outside the database transactions, so each later step verifies the run or the claim
 * again. Once the last chunk is committed, or the job fails, is interrupted or loses its copy,
 * end() gives up the copy and the lock.
 */
#include "local/post/PostRun.h"

#include "base/Json.h"
#include "base/Log.h"
#include "base/Sha256.h"
#include "core/post/PostTranscriptionError.h"
#include "local/post/PostJobRows.h"
#include "local/post/PostJournalFault.h"
#include "local/providers/ProviderJobPins.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

namespace {

using enum PostTranscriptionError;
using GeminiPostProtocol::AudioType;

// The smaller of the requested and the stored limit. With a cap of 1000 and a stored 400, no
// request gives 400 and a request for 300 gives 300. A request outside 1 to the cap is
// invalidInput, and a stored 0, left by reduce(), is truncated.
std::int64_t effectiveLimit(const PostJobSnapshot& job, std::optional<std::int64_t> requested) {
    const auto cap = PCM16WAV::maximumFrames(job.configuration.fields().usesGeminiChunks());
    const auto limit = requested.value_or(cap);
    require(limit >= 1 && limit <= cap, invalidInput);
    require(job.geminiFrameLimit.value_or(limit) >= 1, truncated);
    return std::min(limit, job.geminiFrameLimit.value_or(limit));
}

} // namespace

PostRun::PostRun(const LocalLibrary& library, const Uuid& jobID, const Uuid& runID, FileDescriptor lock,
                 PostSourceSnapshot source)
    : library_(library), jobID_(jobID), runID_(runID), source_(std::move(source)), lock_(std::move(lock)) {}

PostSendingChunk PostRun::claim(std::optional<std::int64_t> limit, bool allowNative, const std::stop_token& stop) {
    // The scope guard comes after this line, so a caller refused as busy does not clear the flag
    // of the claim that is at work.
    require(!claiming_.exchange(true), busy);
    const ScopeExit done([this] { claiming_ = false; });
    const auto job = library_.database().read([&](SQLiteDatabase& db) { return PostJobRows::snapshot(db, jobID_); });
    const auto frames = effectiveLimit(job, limit);
    checkSnapshot();
    const auto pending = pendingChunk(job, frames);
    // The whole M4A can stand in only for a chunk that covers the entire job. With 900 frames in
    // total, a limit of 1000 allows it, while a limit of 400 leads to a WAV of at most 400.
    const bool goesWhole = allowNative && job.configuration.fields().usesGeminiChunks() && source_.canUseNativeM4A() &&
                           pending.get<std::int64_t>("start_frame") == 0 && frames >= job.totalFrames;
    // For the whole file the digest is the job's fingerprint, which audio() later compares with
    // the SHA-256 of the copy.
    const PostSendingChunk chunk{.jobID = jobID_,
                                 .chunkID = pending.get<Uuid>("id"),
                                 .attemptID = Uuid::random(),
                                 .runID = runID_,
                                 .audio = goesWhole ? PreparedPostAudio{source_.path(), 0, job.totalFrames, true,
                                                                        AudioType::m4a, job.fingerprint}
                                                    : prepare(pending, frames, stop),
                                 .configuration = job.configuration};
    library_.faults().reach(PostJournalFault::afterPrepared);
    // A cancel that came meanwhile has already swept, and nothing else would remove the file.
    ScopeExit discard([&] { bestEffort("post", [&] { fileOf(chunk.chunkID).remove(); }); });
    // Repeated after the cutting, so that audio from a copy that changed meanwhile is not marked
    // for sending.
    checkSnapshot();
    markSending(chunk);
    // From here on the row names the file, so it must outlive this call.
    discard.dismiss();
    return chunk;
}

std::string PostRun::audio(const PostSendingChunk& chunk, const std::stop_token& stop) {
    // Also checks the claim, and takes the digest from the row rather than from `chunk`, because
    // rebuild() may have replaced it.
    const auto digest = claimedDigest(chunk);
    if (chunk.audio.type == AudioType::wav) {
        auto wav = fileOf(chunk.chunkID).read(digest);
        // A WAV that is gone or no longer matches its digest is cut again from the copy instead of
        // failing the job.
        return wav ? std::move(*wav) : rebuild(chunk, stop);
    }
    require(source_.canUseNativeM4A() && chunk.configuration.fields().usesGeminiAudio(), conflict);
    auto bytes = source_.openReader().readAll(GeminiPostProtocol::maximumBytes);
    // Hashes the very bytes that are returned, so a change after the claim cannot slip through
    // between a check and a second reading.
    require(sha256Hex(bytes) == digest, conflict);
    return bytes;
}

// Gives an open reader instead of the bytes. Unlike audio(), it does not cut a WAV again.
ManagedAudio PostRun::managedAudio(const PostSendingChunk& chunk, const std::stop_token& stop) {
    auto digest = claimedDigest(chunk);
    require(chunk.configuration.fields().managedOrigin.has_value(), conflict);
    const auto type = chunk.audio.type;
    ManagedAudio audio(type == AudioType::wav ? fileOf(chunk.chunkID).open() : source_.openReader(), type,
                       std::move(digest), stop);
    source_.validate();
    return audio;
}

// Shrinks the limit for the job's later chunks too, since the limit is stored by job. True means
// that the chunk must be claimed again; false means that it cannot shrink, and the claim stands so
// that fail() can still settle it.
bool PostRun::reduce(const PostSendingChunk& chunk) {
    require(chunk.configuration.fields().usesGeminiChunks(), invalidInput);
    return library_.database().write([&](SQLiteDatabase& db) {
        verifyClaim(db, chunk);
        const int reductions =
            db.value<int>("SELECT reductions FROM gemini_chunk_limits WHERE job_id=?", {jobID_}).value_or(0);
        const auto frames = GeminiPostProtocol::reducedFrames(chunk.audio.frameCount, reductions);
        // On success the count goes up, say from 1 to 2. Otherwise 0 frames are stored with the
        // count unchanged, which makes effectiveLimit() refuse any further claim.
        db.run("INSERT OR REPLACE INTO gemini_chunk_limits(job_id,frames,reductions) VALUES(?,?,?)",
               {jobID_, frames.value_or(0), frames ? reductions + 1 : reductions});
        // Clearing the attempt voids the old claim, so a late result for the longer stretch is
        // refused. prepared=0 makes prepare() cut the audio again from the same start.
        if (frames)
            db.run("UPDATE post_chunks SET state='preparing',attempt_id=NULL,audio_digest=NULL,prepared=0 WHERE id=?",
                   {chunk.chunkID});
        return frames.has_value();
    });
}

PostJobSnapshot PostRun::commit(const PostSendingChunk& chunk, const PostChunkText& result) {
    auto& database = library_.database();
    // An early check that spares the work below when the claim is already void. It is repeated in
    // the write, because the job may change between the two transactions.
    database.read([&](SQLiteDatabase& db) { verifyClaim(db, chunk); });
    const auto span = chunk.span();
    require(result.origin == span.origin, conflict);
    checkSnapshot();
    // One sentence outside the chunk's span rejects the whole result, and nothing is stored.
    require(std::ranges::all_of(result.sentences, [&](const auto& sentence) { return span.holds(sentence); }),
            invalidResponse);
    const Blob encoded{encodeJson(result)};
    // The same limit that reading applies, so no text is stored here that would be refused for its
    // size later.
    require(encoded.bytes.size() <= PostJobRows::maximumResultBytes, invalidResponse);

    const bool isLast = chunk.audio.reachedEnd;
    auto job = database.write([&](SQLiteDatabase& db) {
        verifyClaim(db, chunk);
        PostJobRows::verifySource(db, jobID_);
        // Text, outline, cleanup entry, revision and status change in one transaction, so no
        // reader sees a complete job without its last text.
        db.run("UPDATE post_chunks SET state='complete',result=? WHERE id=?", {encoded, chunk.chunkID});
        PostJobRows::keepOutline(db, chunk.chunkID, encoded.bytes);
        // The chunk's audio file is no longer needed once its text is stored, but files are
        // removed only after the transaction.
        db.run("INSERT OR IGNORE INTO post_audio_cleanup VALUES(?,?)", {chunk.chunkID, jobID_});
        db.run("UPDATE post_jobs SET revision=revision+1,status=? WHERE id=?",
               {isLast ? PostJobStatus::complete : PostJobStatus::running, jobID_});
        if (isLast)
            PostJobRows::unpin(db, jobID_);
        return PostJobRows::snapshot(db, jobID_);
    });
    // If the process stops here, the text is stored and the cleanup entry remains, and
    // recoverPostJobs() sweeps those at a later launch.
    library_.faults().reach(PostJournalFault::afterCommit);
    sweepAudioCleanup(database, library_.paths());
    if (isLast)
        end();
    return job;
}

void PostRun::fail(const PostSendingChunk& chunk, const std::optional<PostJobFailure>& failure) {
    library_.database().write([&](SQLiteDatabase& db) {
        verifyClaim(db, chunk);
        // 'unknown' is neither 'sending' nor 'complete', so verifyClaim() refuses a late result,
        // while resumeFrame() and pendingChunk() come back to this chunk. Its digest and prepared
        // flag stay, so a resumed run may reuse the audio.
        db.run("UPDATE post_chunks SET state='unknown' WHERE id=?", {chunk.chunkID});
        db.run("UPDATE post_jobs SET status='failed' WHERE id=?", {jobID_});
        PostJobRows::keepFailure(db, jobID_, failure);
    });
    end();
}

void PostRun::interrupt(const std::optional<PostJobFailure>& failure) {
    library_.database().write([&](SQLiteDatabase& db) {
        // Needs no claim, so it also works between chunks. The run id keeps it from ending a newer
        // run of the same job.
        require(PostJobRows::interrupt(db, jobID_, runID_), conflict);
        PostJobRows::keepFailure(db, jobID_, failure);
    });
    end();
}

void PostRun::end() {
    // Several paths and threads can arrive here; the exchange lets only the first one through.
    if (ended_.exchange(true))
        return;
    // The copy goes while the lock is still held. Recovery removes a copy only after taking the
    // job's lock, so the two do not meet over the same file.
    source_.remove();
    lock_ = {};
}

void PostRun::verifyRun(SQLiteDatabase& db) const {
    require(db.exists("SELECT 1 FROM post_jobs WHERE id=? AND run_id=? AND status='running'", {jobID_, runID_}),
            conflict);
}

// The attempt id tells two claims of one chunk apart. After reduce() and a new claim, the row has
// the same id and state but another attempt, so the first claim fails here.
void PostRun::verifyClaim(SQLiteDatabase& db, const PostSendingChunk& chunk) const {
    verifyRun(db);
    require(chunk.runID == runID_ &&
                db.exists("SELECT 1 FROM post_chunks WHERE id=? AND job_id=? AND attempt_id=? AND state='sending'",
                          {chunk.chunkID, jobID_, chunk.attemptID}),
            conflict);
}

std::string PostRun::claimedDigest(const PostSendingChunk& chunk) const {
    return library_.database().read([&](SQLiteDatabase& db) {
        verifyClaim(db, chunk);
        auto digest = db.value<std::string>("SELECT audio_digest FROM post_chunks WHERE id=?", {chunk.chunkID});
        require(digest.has_value(), conflict);
        return std::move(*digest);
    });
}

// Returns only if the copy is intact. Otherwise it throws conflict, even when the write that voids
// the chunks did not succeed.
void PostRun::checkSnapshot() {
    if (source_.isIntact())
        return;
    bestEffort("post", [this] {
        library_.database().write([this](SQLiteDatabase& db) {
            // The copy is also gone when the run has been ended meanwhile, and that voids nothing.
            verifyRun(db);
            db.run("UPDATE post_jobs SET status='failed' WHERE id=?", {jobID_});
            PostJobRows::deleteChunks(db, jobID_);
        });
    });
    end();
    sweepAudioCleanup(library_.database(), library_.paths());
    throw Error(conflict);
}

SQLiteRow PostRun::pendingChunk(const PostJobSnapshot& job, std::int64_t limit) {
    constexpr auto query =
        "SELECT * FROM post_chunks WHERE job_id=? AND state!='complete' ORDER BY start_frame LIMIT 1";
    return library_.database().write([&](SQLiteDatabase& db) {
        verifyRun(db);
        PostJobRows::verifySource(db, jobID_);
        // A chunk left unfinished by an earlier attempt is taken up again under its own id, and a
        // row is inserted only if there is none.
        if (!db.exists(query, {jobID_})) {
            const auto start = PostJobRows::resumeFrame(db, jobID_);
            // The length is provisional, and markSending() replaces it with what was really cut.
            // With 1000 frames in total, a start of 800 and a limit of 300, it is 200.
            db.run("INSERT INTO post_chunks(id,job_id,start_frame,frames,reached_end,state,prepared) "
                   "VALUES(?,?,?,?,0,'preparing',0)",
                   {Uuid::random(), jobID_, start, std::min(job.totalFrames - start, limit)});
        }
        auto row = db.firstRow(query, {jobID_}).value();
        // Allows one chunk in flight at a time: the next waits until this one is committed,
        // reduced or failed.
        require(row.find<std::string>("state") != "sending", busy);
        return row;
    });
}

PreparedPostAudio PostRun::prepare(const SQLiteRow& pending, std::int64_t limit, const std::stop_token& stop) {
    const auto file = fileOf(pending.get<Uuid>("id"));
    const auto start = pending.get<std::int64_t>("start_frame");
    const auto frames = pending.get<std::int64_t>("frames");
    // Audio prepared earlier is used again only if it fits the present limit, was cut from this
    // source and still matches its digest on disk. Failing any of these, it is cut anew.
    if (frames <= limit && pending.find<int>("prepared") == 1 &&
        isReusableChunk(pending, source_.source().fingerprint) && file.exists()) {
        if (const auto digest = pending.get<std::string>("audio_digest"); file.read(digest))
            return {file.path(), start, frames, pending.get<bool>("reached_end"), AudioType::wav, digest};
    }

    // A stream that has passed the start cannot serve it. After reduce(), one that stands at 400
    // is replaced to cut again from 0; one that ended the previous chunk at the start is kept.
    if (!stream_ || stream_->position() > start)
        stream_.emplace(source_.openReader(), source_.source().metadata, stop);
    // A cut that throws may leave the stream anywhere, so it is dropped and the next claim opens a
    // new one.
    ScopeExit dropStream([this] { stream_.reset(); });
    const auto wav = stream_->cut(start, limit, stop);
    dropStream.dismiss();
    // The length comes from how far the stream moved, since the last chunk can be shorter than the
    // limit. If the write fails, the stream already stands past the start, and the next claim
    // replaces it.
    return {file.path(), start, stream_->position() - start, stream_->atEnd(), AudioType::wav, file.write(wav)};
}

void PostRun::markSending(const PostSendingChunk& chunk) {
    library_.database().write([&](SQLiteDatabase& db) {
        verifyRun(db);
        PostJobRows::verifySource(db, jobID_);
        // Exactly one row must change. None does if the chunk is gone, or is already sending or
        // complete, and that is a conflict.
        require(db.run("UPDATE post_chunks SET state='sending',prepared=1,attempt_id=?,frames=?,reached_end=?,"
                       "source_fingerprint=?,audio_digest=? WHERE id=? AND state NOT IN ('sending','complete')",
                       {chunk.attemptID, chunk.audio.frameCount, chunk.audio.reachedEnd, source_.source().fingerprint,
                        chunk.audio.digest, chunk.chunkID}) == 1,
                conflict);
    });
}

std::string PostRun::rebuild(const PostSendingChunk& chunk, const std::stop_token& stop) {
    checkSnapshot();
    // A stream of its own, so that the job's keeps its place.
    PostAudioStream stream(source_.openReader(), source_.source().metadata, stop);
    auto wav = stream.cut(chunk.audio.startFrame, chunk.audio.frameCount, stop);
    // Checked on both sides of the cut, so audio read while the copy changed is not used.
    checkSnapshot();
    const auto file = fileOf(chunk.chunkID);
    const auto digest = file.write(wav);
    ScopeExit discard([&] { bestEffort("post", [&] { file.remove(); }); });
    // The audio sent must be the very stretch that was claimed, as it now stands on disk.
    require(stream.position() - chunk.audio.startFrame == chunk.audio.frameCount &&
                stream.atEnd() == chunk.audio.reachedEnd && file.read(digest),
            conflict);
    // The row takes the new digest only while the claim still holds. If it does not, the guard
    // above removes the file just written.
    library_.database().write([&](SQLiteDatabase& db) {
        verifyClaim(db, chunk);
        db.run("UPDATE post_chunks SET audio_digest=? WHERE id=?", {digest, chunk.chunkID});
    });
    discard.dismiss();
    return wav;
}

} // namespace orvane
