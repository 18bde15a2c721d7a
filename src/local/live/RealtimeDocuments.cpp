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
    const SQLiteValues values{encodeJson(std::vector(recordingIDs.begin(), recordingIDs.end())),
                              std::string(RealtimeAudio::profile)};
    using Sentences = std::vector<std::pair<std::int64_t, std::string>>;
    std::map<std::string, Sentences> byJob;
    const auto jobs = library.database().read([&](SQLiteDatabase& db) {
        // In the order of the primary key, so that each sentence's newest version comes last and nothing is sorted;
        // the rows are taken one at a time. Only final sentences are stored.
        auto sentences =
            db.statement("SELECT job_id,sentence_id,json_extract(CAST(payload AS TEXT),'$.text') AS text "
                         "FROM realtime_sentences WHERE job_id IN (SELECT id FROM realtime_jobs WHERE session_id IN "
                         "(SELECT value FROM json_each(?1)) AND profile=?2) ORDER BY job_id,sentence_id,version");
        sentences.bind(values);
        Sentences* job = nullptr;
        std::string jobID;
        while (sentences.step()) {
            auto row = sentences.row();
            if (!job || row.find<std::string>("job_id") != jobID) {
                jobID = row.get<std::string>("job_id");
                job = &byJob[jobID];
            }
            const auto sentence = row.get<std::int64_t>("sentence_id");
            auto text = row.find<std::string>("text").value_or("");
            if (!job->empty() && job->back().first == sentence)
                job->back().second = std::move(text);
            else
                job->emplace_back(sentence, std::move(text));
        }
        return db.rows("SELECT id,session_id FROM realtime_jobs WHERE session_id IN (SELECT value FROM json_each(?1)) "
                       "AND profile=?2 ORDER BY created_at,id",
                       values);
    });
    std::map<Uuid, std::vector<std::string>> texts;
    for (const auto& row : jobs) {
        const auto listed = byJob.find(row.get<std::string>("id"));
        if (listed == byJob.end())
            continue;
        auto& found = texts[row.get<Uuid>("session_id")];
        for (auto& [sentence, text] : listed->second)
            found.push_back(std::move(text));
    }
    return texts;
}

} // namespace orvane
