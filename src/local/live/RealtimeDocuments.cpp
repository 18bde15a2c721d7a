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
    const auto recordings = encodeJson(std::vector(recordingIDs.begin(), recordingIDs.end()));
    const std::string profile(RealtimeAudio::profile);
    const auto [jobs, sentences] = library.database().read([&](SQLiteDatabase& db) {
        static constexpr auto jobsOf = "SELECT id,session_id FROM realtime_jobs WHERE session_id IN "
                                       "(SELECT value FROM json_each(?1)) AND profile=?2 ORDER BY created_at,id";
        // In the order of the primary key, so that each sentence's newest version comes last and nothing is sorted.
        static constexpr auto sentencesOf =
            "SELECT job_id,sentence_id,json_extract(CAST(payload AS TEXT),'$.text') AS text,"
            "json_extract(CAST(payload AS TEXT),'$.isFinal') AS final FROM realtime_sentences WHERE job_id IN "
            "(SELECT id FROM realtime_jobs WHERE session_id IN (SELECT value FROM json_each(?1)) AND profile=?2) "
            "ORDER BY job_id,sentence_id,version";
        return std::pair(db.rows(jobsOf, {recordings, profile}), db.rows(sentencesOf, {recordings, profile}));
    });
    std::map<std::string, std::vector<std::pair<std::int64_t, std::optional<std::string>>>> byJob;
    for (const auto& row : sentences) {
        auto& job = byJob[row.get<std::string>("job_id")];
        const auto sentence = row.get<std::int64_t>("sentence_id");
        auto text = row.find<std::int64_t>("final") == 1 ? row.find<std::string>("text") : std::nullopt;
        if (!job.empty() && job.back().first == sentence)
            job.back().second = std::move(text);
        else
            job.emplace_back(sentence, std::move(text));
    }
    std::map<Uuid, std::vector<std::string>> texts;
    for (const auto& row : jobs) {
        const auto job = byJob.find(row.get<std::string>("id"));
        if (job == byJob.end())
            continue;
        auto& found = texts[row.get<Uuid>("session_id")];
        for (auto& [sentence, text] : job->second)
            if (text)
                found.push_back(*std::move(text));
    }
    return texts;
}

} // namespace orvane
