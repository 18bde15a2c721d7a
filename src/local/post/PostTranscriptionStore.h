#pragma once

#include "base/ScopeExit.h"
#include "core/post/PostJobSnapshot.h"
#include "core/post/PostSendingChunk.h"
#include "core/post/PostTranscriptionError.h"
#include "local/hosted/ManagedAudio.h"
#include "local/library/JobLocks.h"
#include "local/post/GeminiCleanupJournal.h"
#include "local/post/PostJournalFault.h"
#include "local/providers/CredentialLease.h"

#include <atomic>
#include <mutex>

namespace orvane {

class LocalLibrary;
class PostRun;
class ProviderSettingsStore;

// What a new job takes over.
struct PostContinuation {
    // A cancelled job of the same recording, whose finished chunks are copied.
    std::optional<Uuid> continuing;
    // The frame from which the user agreed to send. Less finished work than that is PostRetryError::rangeChanged.
    std::optional<std::int64_t> confirmedStart;
};

// The journal of transcriptions of finished recordings. A job goes through its audio chunk by chunk:
//
//     start or resume, then: prepareAndClaim, audio, (the engine), commit ... until the job is complete
//
// and otherwise ends with fail, interrupt or cancel. Whatever happens, committed text stays, and nothing is sent a
// second time unless the job is resumed. One job runs at a time. docs/formats/post-jobs.md has the rows and files.
//
// Thread-safe and blocking; calls that take `stop` copy, hash or decode audio. Failures are PostTranscriptionError:
// `conflict` when the job, the claim or the recording is no longer as the call assumes. Those of the library, the
// provider store and the database are passed on.
class PostTranscriptionStore {
public:
    PostTranscriptionStore(std::shared_ptr<LocalLibrary> library, std::shared_ptr<ProviderSettingsStore> providers);
    // A job that still runs is left as a crash would leave it.
    ~PostTranscriptionStore();

    // With a provider's key, on this computer, and through the hosted service. `busy` while another job starts or
    // runs; `truncated` when the continued job cannot be retried this way. A failure leaves no job.
    PostJobSnapshot start(const Uuid& recordingID, const CredentialLease& lease, const PostContinuation& from = {},
                          const std::stop_token& stop = {});
    PostJobSnapshot startLocal(const Uuid& recordingID, const ProviderConfiguration& configuration,
                               const PostContinuation& from = {}, const std::stop_token& stop = {});
    PostJobSnapshot startManaged(const Uuid& recordingID, const ProviderConfiguration& configuration,
                                 const PostContinuation& from = {}, const std::stop_token& stop = {});

    // A failed or interrupted job goes on with the configuration it began with; the lease is on that job's own key.
    // When the recording's bytes have changed, its chunks are discarded and the call fails with `conflict`.
    CredentialLease resume(const Uuid& jobID, std::optional<std::int64_t> confirmedStart = {},
                           const std::stop_token& stop = {});
    void resumeLocal(const Uuid& jobID, const ProviderConfiguration& configuration,
                     std::optional<std::int64_t> confirmedStart = {}, const std::stop_token& stop = {});
    void resumeManaged(const Uuid& jobID, const ProviderConfiguration& configuration,
                       std::optional<std::int64_t> confirmedStart = {}, const std::stop_token& stop = {});

    // Cuts the next chunk, of at most `limit` frames or the route's most, and claims it for one attempt. With
    // `allowNative`, an M4A recording that fits one Gemini chunk goes as it is. `busy` unless the job runs here and
    // has no chunk in flight; `truncated` once its chunks cannot be shortened any further.
    PostSendingChunk prepareAndClaim(const Uuid& jobID, std::optional<std::int64_t> limit = {}, bool allowNative = true,
                                     const std::stop_token& stop = {});
    // The bytes to send, checked against their digest. A damaged WAV file is cut again.
    std::string audio(const PostSendingChunk& chunk, const std::stop_token& stop = {});
    ManagedAudio managedAudio(const PostSendingChunk& chunk, const std::stop_token& stop = {});
    // Stores the text and advances the job, which the last chunk completes. A text that does not fit the chunk is
    // `invalidResponse`, and the claim then still stands.
    PostJobSnapshot commit(const PostSendingChunk& chunk, const PostChunkText& result);
    // For an answer that was cut short: gives the chunk back and shortens the job's chunks. False, with the claim
    // still standing, when they cannot be shortened.
    bool reduceTruncatedGeminiChunk(const PostSendingChunk& chunk);

    // Each ends the run, and keeps with the job how it failed, for as long as it stays failed or interrupted. Use
    // fail() while a chunk is in flight, and interrupt() otherwise.
    void fail(const PostSendingChunk& chunk, const std::optional<PostJobFailure>& failure = {});
    void interrupt(const Uuid& jobID, const std::optional<PostJobFailure>& failure = {});
    // For good, and also for a job that has stopped. `busy` while it starts here or runs elsewhere.
    void cancel(const Uuid& jobID);

    PostJobSnapshot snapshot(const Uuid& jobID) const;
    // Newest first.
    std::vector<PostJobSnapshot> jobs(const Uuid& recordingID) const;
    // Settles the jobs that have lost their process, as opening the library does, and says how many there were.
    // The first call includes those that the opening found.
    int recover();
    // Does not block.
    GeminiCleanupJournal geminiCleanup(const ProviderConfiguration& configuration) const;

private:
    PostJobSnapshot begin(const Uuid& recordingID, const ProviderConfiguration& configuration,
                          const std::optional<CredentialLease>& lease, const PostContinuation& from,
                          const std::stop_token& stop);
    std::optional<CredentialLease> restart(const Uuid& jobID, const std::optional<ProviderConfiguration>& keyless,
                                           std::optional<std::int64_t> confirmedStart, const std::stop_token& stop);

    // Keeps other starts out until the result is dropped.
    ScopeExit beginStarting();
    void adopt(std::shared_ptr<PostRun> run);
    // Null unless the job runs here.
    std::shared_ptr<PostRun> findRun(const Uuid& jobID);
    void forgetEndedRun();
    template <class Call>
    auto withRun(const Uuid& jobID, PostTranscriptionError otherwise, Call call);

    const std::shared_ptr<LocalLibrary> library_;
    const std::shared_ptr<ProviderSettingsStore> providers_;
    const JobLocks locks_;
    std::atomic<int> interruptedAtOpening_;
    std::mutex mutex_;
    bool starting_ = false;
    std::shared_ptr<PostRun> run_;
};

} // namespace orvane
