#pragma once

#include "core/live/RealtimeSentence.h"
#include "local/library/JobLocks.h"
#include "local/providers/ProviderSettingsStore.h"

#include <functional>

namespace orvane {

class SQLiteDatabase;
class SQLiteRow;

inline constexpr std::string_view postAudioProfile = "pcm16-wav-16k-v1";

struct PostJobStart {
    Uuid jobID;
    Uuid recordingID;
    std::string fingerprint;
    std::int64_t totalFrames = 0;
    Uuid runID;
    // A cancelled job whose finished chunks are taken over, and the frame that they must reach.
    std::optional<Uuid> continuing = std::nullopt;
    std::optional<std::int64_t> confirmedStart = std::nullopt;
};

// Whether a finished row of post_chunks was made from the audio with this fingerprint, and can prove it.
bool isReusableChunk(const SQLiteRow& chunk, std::string_view fingerprint);

// Starts the jobs that use a provider. The job's rows and a pin of its configuration are written in one transaction,
// or nothing is. A pinned key outlives its removal from the settings and a restart, until the job's own store
// deletes the pin. Thread-safe; it only refers to the store, so make one where it is needed.
class ProviderJobPins {
public:
    using InsertJob = std::function<void(SQLiteDatabase&, const ProviderConfiguration&)>;

    explicit ProviderJobPins(ProviderSettingsStore& store) : store_(store) {}

    // `lease` is absent for an on-device or hosted job, whose `configuration` must derive from the saved one.
    // What changed meanwhile is PostTranscriptionError::conflict.
    void beginPostJob(const ProviderConfiguration& configuration, const std::optional<CredentialLease>& lease,
                      const PostJobStart& start);

    // These three need the settings to be still as they were (ProviderStoreError::conflict).
    // Only one live job is active in a library (RealtimeError::busy).
    void beginRealtimeJob(const CredentialLease& lease, const RealtimeOrigin& origin);
    void beginLocalRealtimeJob(const ProviderConfiguration& configuration, const RealtimeOrigin& origin);
    // `insertJob` writes the row `jobID` of summary_jobs, and its stages.
    void beginSummaryJob(const CredentialLease& lease, Uuid jobID, const InsertJob& insertJob);

    // For resuming a job with the configuration it began with, whatever the settings say now.
    CredentialLease pinnedPostLease(Uuid jobID);
    CredentialLease pinnedSummaryLease(Uuid jobID);

    // Frees the pin of a job that will never send again, within the caller's transaction.
    static void unpin(SQLiteDatabase& database, JobKind kind, const Uuid& jobID);

private:
    void beginWithSavedSettings(const ProviderConfiguration& configuration, bool keyed,
                                const std::function<void(SQLiteDatabase&)>& insert);
    CredentialLease pinnedLease(JobKind kind, Uuid jobID);

    ProviderSettingsStore& store_;
};

} // namespace orvane
