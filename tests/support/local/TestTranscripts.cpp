/*
 * Writes a finished transcription job straight into the library's database and reads it back as a
 * publication. chunkText() turns lines into the result of one chunk; publishChunks() stores the
 * job, then each chunk with its encoded result and outline, all in one database write. The job's
 * id and the configuration's revision link the chunks to their job.
 */
#include "support/local/TestTranscripts.h"

#include "base/Json.h"
#include "local/library/LocalLibrary.h"
#include "local/post/PostAudioStream.h"
#include "local/post/PostJobRows.h"
#include "local/providers/ProviderJobPins.h"
#include "platform/database/DatabaseQueue.h"
#include "support/core/TestProviders.h"

namespace orvane::test {

PostChunkText chunkText(const TranscriptOrigin& origin, const std::vector<TranscriptLine>& lines) {
    PostChunkText chunk{.origin = origin};
    for (const auto& line : lines) {
        // Asks whether a sentence came before, not whether there is text, so an empty first line
        // keeps its line feed: "" and "a" give "\na". It therefore has to run before the
        // push_back.
        chunk.fullText.append(chunk.sentences.empty() ? "" : "\n").append(line.text);
        chunk.sentences.push_back({Uuid::random(), line.text, line.start, line.end, line.speaker, origin});
    }
    // Two seekable sentences of three give partial coverage, three of three complete. With none,
    // the default coverage stays.
    if (const auto timed = std::ranges::count_if(chunk.sentences, &PostSentence::canSeek))
        chunk.coverage = timed == std::ssize(lines) ? TranscriptCoverage::complete : TranscriptCoverage::partial;
    return chunk;
}

ProviderPostPublication publishChunks(const LocalLibrary& library, const Uuid& recordingID,
                                      const std::vector<std::vector<TranscriptLine>>& chunks) {
    const auto asset = library.asset(recordingID);
    const auto configuration = keyedConfiguration(compatibleFields(ProviderPurpose::transcription));
    const auto job = Uuid::random();
    const auto total = PostAudioStream::totalFrames(asset.metadata);
    const auto count = std::ssize(chunks);
    return library.database().write([&](SQLiteDatabase& db) {
        // MAX over an empty table is NULL, hence the default date. Adding to the newest date below
        // puts this job after the others even if the clock hasn't moved between two calls, or if a
        // stored date is ahead of it.
        const auto newest = db.value<Date>("SELECT MAX(created_at) FROM post_jobs").value_or(Date());
        db.run("INSERT INTO post_jobs VALUES(?,?,?,?,?,'complete',?,?,?,?)",
               {job, recordingID, asset.fingerprint, Blob{configuration.encoded()}, postAudioProfile, Uuid::random(),
                total, count, std::max(Date::now(), newest + 1e-3)});
        for (std::int64_t index = 0; index < count; ++index) {
            const TranscriptOrigin origin{job, Uuid::random(), Uuid::random(), configuration.revision()};
            // Each chunk ends where the next begins, and rounding loses no frames: 10 frames in 3
            // chunks start at 0, 3 and 6, with lengths 3, 3 and 4.
            const auto start = total * index / count;
            const auto result = encodeJson(chunkText(origin, chunks[index]));
            db.run("INSERT INTO post_chunks VALUES(?,?,?,?,?,'complete',?,?,1,?,?)",
                   {origin.chunkID, job, start, total * (index + 1) / count - start, index + 1 == count,
                    origin.attemptID, Blob{result}, asset.fingerprint, asset.fingerprint});
            // As a run that finishes the chunk keeps it.
            PostJobRows::keepOutline(db, origin.chunkID, result);
        }
        return PostJobRows::publication(db, recordingID).value();
    });
}

} // namespace orvane::test
