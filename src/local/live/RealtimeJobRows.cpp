/*
 * Rebuilds live jobs from their SQLite rows and refuses those whose columns do not fit together.
 * JSON columns pass a size check before they are parsed, and a required value that is absent ends
 * as unavailable. A full read takes the job row first, because the origin built from it is what
 * every stored sentence is then compared with. One read runs several queries, so they describe the
 * same moment only within a single transaction.
 */
#include "local/live/RealtimeJobRows.h"

#include "base/Json.h"
#include "core/live/RealtimeAudio.h"
#include "platform/database/SQLiteDatabase.h"

namespace orvane::RealtimeJobRows {

namespace {

using enum RealtimeError;

constexpr std::size_t maximumBindingBytes = 1024;
constexpr std::size_t maximumFormatBytes = 256;

template <class T>
T present(std::optional<T> value) {
    require(value.has_value(), unavailable);
    return std::move(*value);
}

template <class T>
T decodeWithin(std::string_view payload, std::size_t limit) {
    // The limit itself is allowed: a binding of 1024 bytes is parsed, one of 1025 is refused
    // before any parsing.
    require(payload.size() <= limit, messageTooLarge);
    return decodeJson<T>(payload);
}

template <class T>
std::optional<T> decodeColumn(const SQLiteRow& row, std::string_view column, std::size_t limit) {
    // NULL means that the value is absent, which is no error here. Callers that cannot do without
    // it wrap the call in present().
    if (row[column].isNull())
        return std::nullopt;
    return decodeWithin<T>(row.get<std::string>(column), limit);
}

SQLiteRow jobRow(SQLiteDatabase& db, const Uuid& jobID) {
    return present(db.firstRow("SELECT * FROM realtime_jobs WHERE id=?", {jobID}));
}

// The binding must agree with the job's own session, with a recording that is not in the trash,
// and with an audio asset of the same fingerprint and shape. One difference is enough: 48000
// frames bound against 47999 stored makes it stale. An absent session_id compares unequal as well.
bool stillHolds(SQLiteDatabase& db, const RealtimeSourceBinding& binding, const SQLiteRow& job) {
    const auto& metadata = binding.metadata;
    return job.find<Uuid>("session_id") == binding.recordingID &&
           db.exists("SELECT 1 FROM recordings r JOIN audio_assets a ON a.recording_id=r.id WHERE r.id=? "
                     "AND r.deleted_at IS NULL AND a.fingerprint=? AND a.sample_rate=? AND a.channels=? AND a.frames=?",
                     {binding.recordingID, binding.fingerprint, metadata.sampleRate(), metadata.channelCount(),
                      metadata.frameCount()});
}

// Leaves the sentences empty; readJob() adds them.
RealtimeDocument emptyDocument(SQLiteDatabase& db, const SQLiteRow& row, const RealtimeOrigin& origin) {
    RealtimeDocument document;
    document.origin = origin;
    document.sentFrames = row.get<std::int64_t>("sent_frames");
    auto binding = decodeColumn<RealtimeSourceBinding>(row, "binding", maximumBindingBytes);
    // A stale binding is dropped quietly here, so the transcript stays readable after its
    // recording was trashed. boundSource() treats the same case as a conflict.
    if (binding && stillHolds(db, *binding, row))
        document.sourceBinding = std::move(binding);
    if (!row["gap"].isNull())
        document.gap = present(row.find<std::int64_t>("gap").and_then(realtimeGapReason));
    return document;
}

} // namespace

std::vector<Uuid> jobIDs(SQLiteDatabase& db, const Uuid& recordingID) {
    std::vector<Uuid> ids;
    for (const auto& row :
         db.rows("SELECT id FROM realtime_jobs WHERE session_id=? ORDER BY created_at,id", {recordingID}))
        ids.push_back(row.get<Uuid>("id", unavailable));
    return ids;
}

RealtimeJobSnapshot readJob(SQLiteDatabase& db, const Uuid& jobID) {
    auto job = readJobWithoutSentences(db, jobID);
    job.document.sentences = readSentences(db, job.origin);
    return job;
}

RealtimeJobSnapshot readJobWithoutSentences(SQLiteDatabase& db, const Uuid& jobID) {
    const auto row = jobRow(db, jobID);
    require(row.find<std::string>("profile") == RealtimeAudio::profile, unavailable);
    auto configuration =
        present(decodeColumn<ProviderConfiguration>(row, "configuration", ProviderConfiguration::maximumEncodedBytes));
    // Takes the revision now, because the configuration is moved into the job below.
    const RealtimeOrigin origin{jobID, row.get<Uuid>("session_id", unavailable), row.get<Uuid>("task_id", unavailable),
                                row.get<Uuid>("run_id", unavailable), configuration.revision()};
    RealtimeJobSnapshot job{.origin = origin,
                            .configuration = std::move(configuration),
                            .phase = row.get<RealtimePhase>("phase", unavailable),
                            .revision = row.get<std::int64_t>("revision"),
                            .acceptedFrames = row.get<std::int64_t>("accepted_frames"),
                            .pulledFrames = row.get<std::int64_t>("pulled_frames"),
                            .outputFrames = row.get<std::int64_t>("output_frames"),
                            .document = emptyDocument(db, row, origin),
                            .sourceFormat = decodeColumn<CaptureFormat>(row, "source_format", maximumFormatBytes)};
    // Two separate chains: accepted 900, pulled 800, output 300 and sent 200 pass, while sent 301
    // fails. Source counts are not compared with output counts.
    require(job.revision >= 0 && job.acceptedFrames >= job.pulledFrames && job.pulledFrames >= 0 &&
                job.outputFrames >= job.document.sentFrames && job.document.sentFrames >= 0,
            unavailable);
    require(!job.sourceFormat || job.sourceFormat->channels() <= 2, invalidInput);
    return job;
}

std::vector<RealtimeSentence> readSentences(SQLiteDatabase& db, const RealtimeOrigin& origin) {
    // With MAX, SQLite takes the other columns from the row that holds it.
    const auto payloads = db.column<std::string>("SELECT payload,MAX(version) FROM realtime_sentences WHERE job_id=? "
                                                 "GROUP BY sentence_id ORDER BY sentence_id LIMIT ?",
                                                 {origin.jobID, maximumSentences + 1});
    // The query asks for one row more than allowed, so 10,001 sentences fail here instead of being
    // cut to 10,000 unnoticed.
    require(payloads.size() <= maximumSentences, messageTooLarge);
    std::vector<RealtimeSentence> sentences;
    sentences.reserve(payloads.size());
    for (const auto& payload : payloads) {
        const auto& sentence = sentences.emplace_back(decodeSentence(payload));
        // The newest version of each sentence must be final and carry the job's whole origin. One
        // that does not fails the entire read.
        require(sentence.isFinal && sentence.origin == origin, unavailable);
    }
    return sentences;
}

std::optional<RealtimeSourceBinding> boundSource(SQLiteDatabase& db, const Uuid& jobID) {
    const auto row = jobRow(db, jobID);
    auto binding = decodeColumn<RealtimeSourceBinding>(row, "binding", maximumBindingBytes);
    // A job without a binding passes and gives nothing.
    require(!binding || stillHolds(db, *binding, row), conflict);
    return binding;
}

RealtimeSentence decodeSentence(std::string_view payload) {
    return decodeWithin<RealtimeSentence>(payload, maximumSentenceBytes);
}

} // namespace orvane::RealtimeJobRows
