/*
 * Keeps one encoded seal and one encoded seek map per live job in SQLite, and checks both against
 * other rows whenever they are read. A seal passes through stored() and matches() in sealedJob();
 * joined() adds the capture's evidence to it, and earnedMap() calibrates a map from that pair.
 * publish() writes this map, while map() computes it again and compares. A job therefore needs its
 * seal recorded and its capture evidence stored before a map can exist.
 */
#include "local/live/RealtimeSeekStore.h"

#include "base/Json.h"
#include "base/Log.h"
#include "base/Task.h"
#include "local/capture/CaptureAssetEvidenceStore.h"
#include "local/live/RealtimeJobRows.h"
#include "platform/database/SQLiteDatabase.h"

namespace orvane::RealtimeSeekStore {

namespace {

// Room for the most skipped spans that a seal lists.
constexpr std::size_t maximumSealBytes = 8192;
constexpr std::string_view sealQuery = "SELECT payload FROM realtime_seek_seals WHERE job_id=?";

// A row that is absent, larger than `limit` or not decodable gives nothing in each case, so
// readers treat a damaged payload like a missing one. The size is checked before the payload is
// decoded.
template <class T>
std::optional<T> stored(SQLiteDatabase& db, std::string_view query, const Uuid& jobID, std::size_t limit) {
    const auto payload = db.value<std::string>(query, {jobID});
    if (!payload || payload->size() > limit)
        return std::nullopt;
    auto value = outcomeOf([&] { return decodeJson<T>(*payload); });
    return value ? std::optional(std::move(*value)) : std::nullopt;
}

Blob encodedWithin(const auto& value, std::size_t limit) {
    Blob payload{encodeJson(value)};
    require(payload.bytes.size() <= limit, RealtimeError::messageTooLarge);
    return payload;
}

// All the frames accepted must also have been pulled: with 48000 source frames in the seal, a job
// at 48000 accepted and 47900 pulled does not match. The phase must be complete, so a seal cannot
// be recorded ahead of finish().
bool matches(const RealtimeStreamSeal& seal, const RealtimeJobSnapshot& job) {
    return isValid(seal) && job.origin == seal.origin && job.phase == RealtimePhase::complete &&
           job.document.gap == seal.gap && job.sourceFormat == seal.sourceFormat &&
           job.acceptedFrames == seal.sourceFrames && job.pulledFrames == seal.sourceFrames &&
           job.outputFrames == seal.sentFrames && job.document.sentFrames == seal.sentFrames;
}

struct SealedJob {
    RealtimeStreamSeal seal;
    std::optional<RealtimeSourceBinding> binding;
};

std::optional<SealedJob> sealedJob(SQLiteDatabase& db, const Uuid& jobID) {
    auto seal = stored<RealtimeStreamSeal>(db, sealQuery, jobID, maximumSealBytes);
    if (!seal)
        return std::nullopt;
    // A job that cannot be read counts as having no seal here, whereas record() lets the same
    // failure through to its caller.
    const auto job = outcomeOf([&] { return RealtimeJobRows::readJobWithoutSentences(db, jobID); });
    if (!job || !matches(*seal, *job))
        return std::nullopt;
    return SealedJob{std::move(*seal), job->document.sourceBinding};
}

std::optional<RealtimeSeekMap> earnedMap(SQLiteDatabase& db, const Uuid& jobID) {
    return joined(db, jobID).and_then(RealtimeSeekCalibration::map);
}

} // namespace

void record(SQLiteDatabase& db, const RealtimeStreamSeal& seal) {
    const auto& jobID = seal.origin.jobID;
    require(matches(seal, RealtimeJobRows::readJobWithoutSentences(db, jobID)), RealtimeError::conflict);
    // The row is looked for apart from its decoded value, so a stored seal that no longer decodes
    // is a conflict and is not overwritten.
    if (db.exists(sealQuery, {jobID}))
        return require(stored<RealtimeStreamSeal>(db, sealQuery, jobID, maximumSealBytes) == seal,
                       RealtimeError::conflict);
    db.run("INSERT INTO realtime_seek_seals(job_id,payload) VALUES(?,?)",
           {jobID, encodedWithin(seal, maximumSealBytes)});
}

std::optional<RealtimeStreamSeal> seal(SQLiteDatabase& db, const Uuid& jobID) {
    return sealedJob(db, jobID).transform([](const SealedJob& job) { return job.seal; });
}

std::optional<RealtimeSeekEvidence> joined(SQLiteDatabase& db, const Uuid& jobID) {
    auto job = sealedJob(db, jobID);
    if (!job)
        return std::nullopt;
    auto asset = CaptureAssetEvidenceStore::read(job->seal.origin.captureSessionID, db);
    // The job and the evidence must name the same source binding. A job that is not bound yet has
    // none and so gets no map.
    if (!asset || job->binding != asset->binding)
        return std::nullopt;
    RealtimeSeekEvidence evidence{std::move(job->seal), std::move(*asset)};
    return evidence.isCoherent() ? std::optional(std::move(evidence)) : std::nullopt;
}

// Without an earned map an older row stays in the table, but map() will not return it. Throws
// messageTooLarge when the encoded map exceeds its limit.
void publish(SQLiteDatabase& db, const Uuid& jobID) {
    if (const auto earned = earnedMap(db, jobID))
        db.run("INSERT INTO realtime_seek_maps(job_id,payload) VALUES(?,?) "
               "ON CONFLICT(job_id) DO UPDATE SET payload=excluded.payload",
               {jobID, encodedWithin(*earned, maximumSeekMapBytes)});
}

void publishForRecording(SQLiteDatabase& db, const Uuid& recordingID) {
    // Each job's map is stored or refused on its own: the map of a seal that an earlier build kept may be too large
    // to store, and that keeps no other job of the recording from its map.
    for (const auto& jobID : RealtimeJobRows::jobIDs(db, recordingID)) {
        try {
            publish(db, jobID);
        } catch (const Error<RealtimeError>& refused) {
            logWarning("live", "the seek map of a live job is not stored: {}", refused.what());
        }
    }
}

std::optional<RealtimeSeekMap> map(SQLiteDatabase& db, const Uuid& jobID) {
    auto published = stored<RealtimeSeekMap>(db, "SELECT payload FROM realtime_seek_maps WHERE job_id=?", jobID,
                                             maximumSeekMapBytes);
    // This also hides a map whose job, seal or capture evidence has changed since it was
    // published.
    if (!published || published != earnedMap(db, jobID))
        return std::nullopt;
    return published;
}

} // namespace orvane::RealtimeSeekStore
