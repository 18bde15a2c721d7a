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

// What the list keeps of the live transcripts of a recording: its documents, whose sentences are read only where
// `whole`, and whether any of them has a sentence.
struct ListedRealtime {
    std::vector<RealtimeDocument> documents;
    bool whole = false;
    bool hasText = false;
};
// The same for the whole list, by recording; only `whole`'s sentences are read. One without live transcripts is left
// out, and so is one whose transcripts cannot be read.
std::map<Uuid, ListedRealtime> listedRealtime(const LocalLibrary& library, std::span<const Uuid> recordingIDs,
                                              const std::optional<Uuid>& whole);

// The texts of the final sentences of the live transcripts of each recording, in the order of realtimeDocuments(), of
// each sentence its newest version alone: what the list's search looks through. A sentence whose newest version is
// no JSON has no text; a recording without any sentence is left out.
std::map<Uuid, std::vector<std::string>> realtimeTexts(const LocalLibrary& library, std::span<const Uuid> recordingIDs);

} // namespace orvane
