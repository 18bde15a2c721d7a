#pragma once

#include "core/live/RealtimeJobSnapshot.h"
#include "local/library/JobLocks.h"
#include "local/providers/CredentialLease.h"

#include <functional>
#include <mutex>

namespace orvane {

class LocalLibrary;
class ProviderSettingsStore;
class SQLiteDatabase;

// Writes the live jobs of a library. It runs at most one, and holds that job's lock file until the job ends, which
// keeps other stores and processes from cancelling or recovering it.
//
// Thread-safe and blocking; call it through one worker, so that writes keep their order. A refusal is a RealtimeError
// and changes nothing. A call that takes an origin is `conflict` unless this store runs that job.
class RealtimeTranscriptionStore {
public:
    RealtimeTranscriptionStore(std::shared_ptr<LocalLibrary> library, std::shared_ptr<ProviderSettingsStore> providers);

    // Both are `busy` while any job of the library is active, and pass on the errors of ProviderJobPins.
    RealtimeJobSnapshot registerJob(const CredentialLease& lease, const Uuid& sessionID, const Uuid& taskID);
    RealtimeJobSnapshot registerLocalJob(const ProviderConfiguration& configuration, const Uuid& sessionID,
                                         const Uuid& taskID);

    // From `connecting` to `finishing`, as canAdvance() allows.
    RealtimeJobSnapshot phase(const RealtimeOrigin& origin, RealtimePhase next);
    // A job has one format.
    RealtimeJobSnapshot format(const RealtimeOrigin& origin, const CaptureFormat& format);
    // Stores a final sentence that is new or has changed; messageTooLarge when the job is full.
    // This and the counters are `conflict` once the saved recording is no longer the one that the job was bound to.
    RealtimeJobSnapshot accept(const RealtimeSentence& sentence);
    // No counter may go back. progress() reads no sentences, so it is the one to call while audio flows.
    RealtimeClockProgress progress(const RealtimeOrigin& origin, std::int64_t accepted, std::int64_t pulled,
                                   std::int64_t output, std::int64_t sent);
    RealtimeJobSnapshot clock(const RealtimeOrigin& origin, std::int64_t accepted, std::int64_t pulled,
                              std::int64_t output, std::int64_t sent);

    // Ends the job as complete, interrupted or failed. After a failure the job is still this store's.
    RealtimeJobSnapshot finish(const RealtimeOrigin& origin, RealtimePhase end,
                               std::optional<RealtimeGapReason> gap = std::nullopt);
    // Any job that nobody else runs (`busy`). One that is complete stays so.
    RealtimeJobSnapshot cancel(const Uuid& jobID);
    // For a job that is complete, and whose last counters are stored. Also publishes its seek map, if it can yet.
    void recordCompletedStream(const RealtimeStreamSeal& seal);

    RealtimeJobSnapshot snapshot(const Uuid& jobID) const;
    // Marks the jobs that a crash left running as interrupted, with their sentences kept, and counts them.
    int recover();

private:
    struct Run {
        Uuid jobID;
        FileDescriptor lock;
    };
    using Change = std::function<void(SQLiteDatabase&, const RealtimeJobSnapshot&)>;

    RealtimeJobSnapshot begin(const ProviderConfiguration& configuration, const Uuid& sessionID, const Uuid& taskID,
                              const std::function<void(const RealtimeOrigin&)>& insert);
    RealtimeJobSnapshot changeRunning(const RealtimeOrigin& origin, const Change& change);
    RealtimeJobSnapshot verify(SQLiteDatabase& db, const RealtimeOrigin& origin) const;
    // Fails with `busy` while another holds it.
    FileDescriptor lockJob(const Uuid& jobID) const;
    bool runs(const Uuid& jobID) const;
    void release(const Uuid& jobID);

    const std::shared_ptr<LocalLibrary> library_;
    const std::shared_ptr<ProviderSettingsStore> providers_;
    const JobLocks locks_;
    mutable std::mutex mutex_;
    // From the start of a registration.
    std::optional<Run> run_;
};

} // namespace orvane
