/*
 * Reads live transcripts from the library's database in three depths: whole documents, the list's
 * shorter form, and the bare sentence texts for search. RealtimeJobRows supplies the jobs and
 * sentences, and withSeekMap() adds the map to each document. The search texts bypass the
 * documents and are extracted from the stored JSON by SQL, through FinalTexts. The full and the
 * search reads each do all their work in one database read, while the list gives each recording
 * its own, so that one failure costs one recording.
 */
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

// The texts of the final sentences of one job after another, each sentence's newest version alone, read with one
// statement each way.
class FinalTexts {
public:
    explicit FinalTexts(SQLiteDatabase& db) : db_(db) {}

    // Where `checked`, a sentence that is no JSON has no text, rather than failing the read.
    std::vector<std::string> of(const SQLiteValue& jobID, bool checked) {
        auto& statement = prepared(checked);
        statement.bind({jobID});
        std::vector<std::string> texts;
        // Rows (1, v1), (1, v2), (2, v1) give two texts: the second row replaces the first, and
        // the third is added.
        std::int64_t last = -1;
        // In the order of the primary key, so that each sentence's newest version comes last and nothing is sorted.
        // Only final sentences are stored.
        while (statement.step()) {
            const auto sentence = statement.column(0).as<std::int64_t>().value();
            // A null, as the checked query gives for a payload that is no JSON, becomes an empty
            // text. It still replaces the text of an older version, so outdated words are not
            // found.
            auto text = statement.column(1).as<std::string>().value_or("");
            if (!texts.empty() && sentence == last)
                texts.back() = std::move(text);
            else
                texts.push_back(std::move(text));
            last = sentence;
        }
        return texts;
    }

private:
    SQLiteStatement& prepared(bool checked) {
        // Each form is prepared when first asked for and then bound anew for job after job, so the
        // checked one costs nothing until it is needed.
        auto& statement = checked ? checked_ : quick_;
        if (!statement) {
            const auto text = checked ? "CASE WHEN json_valid(CAST(payload AS TEXT)) THEN "
                                        "json_extract(CAST(payload AS TEXT),'$.text') END"
                                      : "json_extract(CAST(payload AS TEXT),'$.text')";
            statement.emplace(db_.statement(fmt::format(
                "SELECT sentence_id,{} FROM realtime_sentences WHERE job_id=? ORDER BY sentence_id,version", text)));
        }
        return *statement;
    }

    // The statements belong to this connection, so an object of this class must not outlive the
    // read that made it.
    SQLiteDatabase& db_;
    std::optional<SQLiteStatement> quick_, checked_;
};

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
    // One query finds the recordings that have jobs at all, which spares the others a read of
    // their own.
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
        // The entry is added only after its read has returned, so a recording that fails halfway
        // leaves nothing behind and the loop goes on with the next.
        bestEffort("live", [&] {
            found.emplace(id, database.read([&](SQLiteDatabase& db) {
                // With no `whole` given, the comparison is false for every recording, and no
                // sentences are loaded.
                ListedRealtime listed{.whole = id == whole};
                for (const auto& jobID : RealtimeJobRows::jobIDs(db, id)) {
                    auto job = RealtimeJobRows::readJobWithoutSentences(db, jobID);
                    if (listed.whole)
                        job.document.sentences = RealtimeJobRows::readSentences(db, job.origin);
                    // Loaded sentences answer this without a query, and so does an earlier job
                    // that had text; otherwise one stored row is enough. It has to come before the
                    // document is moved away below.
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
    // The IDs travel as one JSON array in a single parameter, so the statement stays the same for
    // any number of them, and an empty list matches no job.
    const SQLiteValues values{encodeJson(std::vector(recordingIDs.begin(), recordingIDs.end())),
                              std::string(RealtimeAudio::profile)};
    return library.database().read([&](SQLiteDatabase& db) {
        // The texts of a recording are joined in this order; the ID settles jobs created at the
        // same time. Jobs of another profile are left out.
        const auto jobs = db.rows("SELECT id,session_id FROM realtime_jobs WHERE session_id IN "
                                  "(SELECT value FROM json_each(?1)) AND profile=?2 ORDER BY created_at,id",
                                  values);
        FinalTexts finalTexts(db);
        std::map<Uuid, std::vector<std::string>> texts;
        for (const auto& job : jobs) {
            // of() starts a new vector on each call, so a read that throws leaves no texts behind
            // for a further one.
            auto read = readAssumingWellFormedJson([&](bool checked) { return finalTexts.of(job["id"], checked); });
            // Checked before the map is touched, since texts[] would create an entry. A job whose
            // sentences all have empty texts is not empty here and keeps its recording in the
            // result.
            if (read.empty())
                continue;
            auto& found = texts[job.get<Uuid>("session_id")];
            // Jobs of one recording are appended to each other: 3 texts and then 2 make one list
            // of 5.
            found.insert(found.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
        }
        return texts;
    });
}

} // namespace orvane
