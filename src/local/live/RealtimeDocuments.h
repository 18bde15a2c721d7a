#pragma once

#include "core/live/RealtimeDocument.h"

#include <map>
#include <span>

namespace orvane {

class LocalLibrary;
class SQLiteDatabase;

// The live transcripts of a recording, oldest first, each with its seek map if it has one. A job that cannot be read
// fails the call, as RealtimeJobRows says.
std::vector<RealtimeDocument> realtimeDocuments(const LocalLibrary& library, const Uuid& recordingID);
// Of one job, inside the caller's transaction.
RealtimeDocument realtimeDocument(SQLiteDatabase& db, const Uuid& jobID);

// Reads the same for the whole list, again and again: it decodes a job's sentences only when the job has changed.
// Not thread-safe.
class RealtimeDocumentCache {
public:
    // By recording. One without live transcripts is left out, and so is one whose transcripts cannot be read.
    std::map<Uuid, std::vector<RealtimeDocument>> read(const LocalLibrary& library, std::span<const Uuid> recordingIDs);

private:
    struct Sentences {
        std::int64_t revision = -1;
        std::vector<RealtimeSentence> list;
    };

    std::vector<RealtimeDocument> documents(SQLiteDatabase& db, const Uuid& recordingID);

    std::map<Uuid, Sentences> byJob_;
};

} // namespace orvane
