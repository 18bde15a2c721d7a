#pragma once

#include "core/live/RealtimeJobSnapshot.h"

namespace orvane {
class SQLiteDatabase;
}

// Reads live jobs inside the caller's transaction; docs/formats/live-transcripts.md has the tables.
// A job that is missing or contradicts itself is RealtimeError::unavailable, and an oversized column messageTooLarge.
namespace orvane::RealtimeJobRows {

inline constexpr std::size_t maximumSentenceBytes = 34816;
inline constexpr std::size_t maximumSentences = 10'000;

// Oldest first.
std::vector<Uuid> jobIDs(SQLiteDatabase& db, const Uuid& recordingID);

// A binding that no longer matches the library is left out.
RealtimeJobSnapshot readJob(SQLiteDatabase& db, const Uuid& jobID);
// The same in two steps, for callers that need no sentences or have them already.
RealtimeJobSnapshot readJobWithoutSentences(SQLiteDatabase& db, const Uuid& jobID);
std::vector<RealtimeSentence> readSentences(SQLiteDatabase& db, const RealtimeOrigin& origin);

// Nothing until the recording is saved. Fails with conflict when that has since been trashed, changed or removed.
std::optional<RealtimeSourceBinding> boundSource(SQLiteDatabase& db, const Uuid& jobID);
RealtimeSentence decodeSentence(std::string_view payload);

} // namespace orvane::RealtimeJobRows
