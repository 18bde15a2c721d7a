#pragma once

#include "core/post/PostJobSnapshot.h"
#include "core/post/ProviderPostPublication.h"
#include "platform/database/SQLiteDatabase.h"

#include <map>
#include <span>

// The rows of post_jobs and post_chunks, inside the caller's transaction; docs/formats/post-jobs.md describes them.
// Failures are PostTranscriptionError, or JsonError for stored JSON that is damaged.
namespace orvane::PostJobRows {

inline constexpr std::size_t maximumResultBytes = 6 << 20;

// `unavailable` when there is no such job, or its row is not one that we write.
PostJobSnapshot snapshot(SQLiteDatabase& db, const Uuid& jobID);
// Newest first.
std::vector<PostJobSnapshot> snapshots(SQLiteDatabase& db, const Uuid& recordingID);
std::vector<PostChunkText> documents(SQLiteDatabase& db, const Uuid& jobID);

// A recording publishes its newest complete job, and while it has none, what its newest job has finished.
// With `historicalJobID` it is that job of the recording instead. The trash makes no difference.
std::optional<ProviderSpeakerScope> publishedScope(SQLiteDatabase& db, const Uuid& recordingID,
                                                   const std::optional<Uuid>& historicalJobID = {});
std::optional<ProviderPostPublication> publication(SQLiteDatabase& db, const Uuid& recordingID,
                                                   const std::optional<Uuid>& historicalJobID = {});
// The whole text of each finished chunk that the recordings publish, in order, read in one statement without
// decoding their sentences. A chunk whose text is damaged is left out, and so is a recording with none.
std::map<Uuid, std::vector<std::string>> publishedTexts(SQLiteDatabase& db, std::span<const Uuid> recordingIDs);
int finishedChunkCount(SQLiteDatabase& db, const Uuid& jobID);

// The outline of each finished chunk of the job, in order, when every one has one; docs/formats/post-jobs.md says
// when a chunk has one. A list reads these rather than decoding the whole texts.
std::optional<std::vector<PostChunkOutline>> outlines(SQLiteDatabase& db, const Uuid& jobID);
// Keeps beside the chunk the outline of its stored text `result`, when it reads back whole; otherwise the chunk has
// none, and is read whole where it is listed.
void keepOutline(SQLiteDatabase& db, const Uuid& chunkID, const std::optional<std::string>& result);
// The same for every finished chunk that has none, one at a time.
void outlineFinishedChunks(SQLiteDatabase& db);

// `conflict` unless the job's recording is out of the trash and still has the job's audio.
void verifySource(SQLiteDatabase& db, const Uuid& jobID);
// Where the next chunk to be sent begins.
std::int64_t resumeFrame(SQLiteDatabase& db, const Uuid& jobID);

// These two queue the chunks' files for sweepAudioCleanup().
// Deletes the chunks from the first one on that cannot prove it was cut from the audio `keeping`; without it, all.
void deleteChunks(SQLiteDatabase& db, const Uuid& jobID, const std::optional<std::string>& keeping = {});
// `conflict` when the job is complete or unknown.
void cancel(SQLiteDatabase& db, const Uuid& jobID);

// Gives a failed or interrupted job the run `runID`, and forgets how it failed; `conflict` for any other.
void reopen(SQLiteDatabase& db, const Uuid& jobID, const Uuid& runID);
// Keeps with the job how its run failed, or nothing.
void keepFailure(SQLiteDatabase& db, const Uuid& jobID, const std::optional<PostJobFailure>& failure);
// Ends the run of a running job, if it is `runID` or none is given, and says whether it did.
bool interrupt(SQLiteDatabase& db, const Uuid& jobID, const std::optional<Uuid>& runID = {});
// Frees the key of a job that will never send again.
void unpin(SQLiteDatabase& db, const Uuid& jobID);

} // namespace orvane::PostJobRows
