#include "local/live/RealtimeDocuments.h"

#include "base/Json.h"
#include "base/Log.h"
#include "core/live/RealtimeAudio.h"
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

std::map<Uuid, ListedRealtime> listedRealtime(const LocalLibrary& library, std::span<const Uuid> recordingIDs,
                                              const std::optional<Uuid>& whole) {
    auto& database = library.database();
    const auto transcribed = database.read([](SQLiteDatabase& db) {
        std::set<std::optional<Uuid>> ids;
        for (const auto& row : db.rows("SELECT DISTINCT session_id FROM realtime_jobs"))
            ids.insert(row.find<Uuid>("session_id"));
        return ids;
    });
    std::map<Uuid, ListedRealtime> found;
    for (const auto& id : recordingIDs) {
        if (!transcribed.contains(id))
            continue;
        bestEffort("live", [&] {
            found.emplace(id, database.read([&](SQLiteDatabase& db) {
                ListedRealtime listed{.whole = id == whole};
                for (const auto& jobID : RealtimeJobRows::jobIDs(db, id)) {
                    auto job = RealtimeJobRows::readJobWithoutSentences(db, jobID);
                    if (listed.whole)
                        job.document.sentences = RealtimeJobRows::readSentences(db, job.origin);
                    listed.hasText = listed.hasText || !job.document.sentences.empty() ||
                                     db.exists("SELECT 1 FROM realtime_sentences WHERE job_id=?", {jobID});
                    listed.documents.push_back(withSeekMap(db, std::move(job.document)));
                }
                return listed;
            }));
        });
    }
    return found;
}

std::map<Uuid, std::vector<std::string>> realtimeTexts(const LocalLibrary& library,
                                                       std::span<const Uuid> recordingIDs) {
    // With MAX, SQLite takes the other columns from the row that holds it: a sentence's newest version.
    static constexpr auto sql = "SELECT j.session_id,json_extract(CAST(s.payload AS TEXT),'$.text') AS "
                                "text,json_extract(CAST(s.payload AS TEXT),'$.isFinal') AS final,"
                                "MAX(s.version) FROM realtime_jobs j JOIN realtime_sentences s ON s.job_id=j.id "
                                "WHERE j.session_id IN (SELECT value FROM json_each(?1)) AND j.profile=?2 "
                                "GROUP BY j.id,s.sentence_id ORDER BY j.session_id,j.created_at,j.id,s.sentence_id";
    const auto rows = library.database().read([&](SQLiteDatabase& db) {
        return db.rows(sql, {encodeJson(std::vector(recordingIDs.begin(), recordingIDs.end())),
                             std::string(RealtimeAudio::profile)});
    });
    std::map<Uuid, std::vector<std::string>> texts;
    for (const auto& row : rows)
        if (auto text = row.find<std::string>("text"); text && row.find<std::int64_t>("final") == 1)
            texts[row.get<Uuid>("session_id")].push_back(*std::move(text));
    return texts;
}

} // namespace orvane
