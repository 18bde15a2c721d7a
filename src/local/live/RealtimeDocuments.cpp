#include "local/live/RealtimeDocuments.h"

#include "base/Log.h"
#include "local/library/LocalLibrary.h"
#include "local/live/RealtimeJobRows.h"
#include "local/live/RealtimeSeekStore.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

namespace {

// A map that cannot be read costs the seeks, not the text.
RealtimeDocument withSeekMap(SQLiteDatabase& db, RealtimeDocument document) {
    bestEffort("live", [&] { document.seekMap = RealtimeSeekStore::map(db, document.origin.jobID); });
    return document;
}

} // namespace

std::vector<RealtimeDocument> realtimeDocuments(const LocalLibrary& library, const Uuid& recordingID) {
    return library.database().read([&](SQLiteDatabase& db) {
        std::vector<RealtimeDocument> documents;
        for (const auto& jobID : RealtimeJobRows::jobIDs(db, recordingID))
            documents.push_back(realtimeDocument(db, jobID));
        return documents;
    });
}

RealtimeDocument realtimeDocument(SQLiteDatabase& db, const Uuid& jobID) {
    return withSeekMap(db, RealtimeJobRows::readJob(db, jobID).document);
}

std::map<Uuid, std::vector<RealtimeDocument>> RealtimeDocumentCache::read(const LocalLibrary& library,
                                                                          std::span<const Uuid> recordingIDs) {
    auto& database = library.database();
    std::set<std::optional<Uuid>> jobs;
    std::set<std::optional<Uuid>> transcribed;
    for (const auto& row :
         database.read([](SQLiteDatabase& db) { return db.rows("SELECT id,session_id FROM realtime_jobs"); })) {
        jobs.insert(row.find<Uuid>("id"));
        transcribed.insert(row.find<Uuid>("session_id"));
    }
    std::erase_if(byJob_, [&](const auto& entry) { return !jobs.contains(entry.first); });

    std::map<Uuid, std::vector<RealtimeDocument>> found;
    for (const auto& id : recordingIDs) {
        if (transcribed.contains(id))
            bestEffort("live", [&] {
                found.emplace(id, database.read([&](SQLiteDatabase& db) { return documents(db, id); }));
            });
    }
    return found;
}

std::vector<RealtimeDocument> RealtimeDocumentCache::documents(SQLiteDatabase& db, const Uuid& recordingID) {
    std::vector<RealtimeDocument> documents;
    for (const auto& jobID : RealtimeJobRows::jobIDs(db, recordingID)) {
        auto job = RealtimeJobRows::readJobWithoutSentences(db, jobID);
        auto& sentences = byJob_[jobID];
        if (sentences.revision != job.revision)
            sentences = {job.revision, RealtimeJobRows::readSentences(db, job.origin)};
        job.document.sentences = sentences.list;
        documents.push_back(withSeekMap(db, std::move(job.document)));
    }
    return documents;
}

} // namespace orvane
