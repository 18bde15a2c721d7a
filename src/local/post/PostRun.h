#pragma once

#include "core/post/PostJobSnapshot.h"
#include "core/post/PostSendingChunk.h"
#include "local/hosted/ManagedAudio.h"
#include "local/post/PostAudioStream.h"
#include "local/post/PostChunkFile.h"
#include "local/post/PostSourceSnapshot.h"

#include <atomic>

namespace orvane {

class SQLiteDatabase;
class SQLiteRow;

// One stretch of work on a job, from its start or resumption to its end: it holds the job's lock and its copy of the
// audio. Every write first checks that the job's row still names this run, so a late one changes nothing.
// PostTranscriptionStore describes the calls. Thread-safe.
class PostRun {
public:
    PostRun(const LocalLibrary& library, const Uuid& jobID, const Uuid& runID, FileDescriptor lock,
            PostSourceSnapshot source);

    const Uuid& jobID() const { return jobID_; }
    bool hasEnded() const { return ended_; }

    PostSendingChunk claim(std::optional<std::int64_t> limit, bool allowNative, const std::stop_token& stop);
    std::string audio(const PostSendingChunk& chunk, const std::stop_token& stop);
    ManagedAudio managedAudio(const PostSendingChunk& chunk, const std::stop_token& stop);
    bool reduce(const PostSendingChunk& chunk);
    PostJobSnapshot commit(const PostSendingChunk& chunk, const PostChunkText& result);
    // Both keep `failure` with the job.
    void fail(const PostSendingChunk& chunk, const std::optional<PostJobFailure>& failure);
    void interrupt(const std::optional<PostJobFailure>& failure);
    // Lets go of the copy and the lock, and writes nothing.
    void end();

private:
    PostChunkFile fileOf(const Uuid& chunkID) const { return {library_.paths(), jobID_, chunkID}; }

    void verifyRun(SQLiteDatabase& db) const;
    void verifyClaim(SQLiteDatabase& db, const PostSendingChunk& chunk) const;
    std::string claimedDigest(const PostSendingChunk& chunk) const;
    // A copy that is no longer intact may have fed any chunk, so it fails the job and voids them all.
    void checkSnapshot();

    // The row of the chunk that is next, which exists before any audio is written for it.
    SQLiteRow pendingChunk(const PostJobSnapshot& job, std::int64_t limit);
    PreparedPostAudio prepare(const SQLiteRow& pending, std::int64_t limit, const std::stop_token& stop);
    void markSending(const PostSendingChunk& chunk);
    std::string rebuild(const PostSendingChunk& chunk, const std::stop_token& stop);

    const LocalLibrary& library_;
    const Uuid jobID_;
    const Uuid runID_;
    const PostSourceSnapshot source_;
    std::atomic<bool> ended_ = false;
    FileDescriptor lock_;
    // Whoever sets this has the stream, which stands where the last chunk ended.
    std::atomic<bool> claiming_ = false;
    std::optional<PostAudioStream> stream_;
};

} // namespace orvane
