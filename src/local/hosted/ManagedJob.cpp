/*
 * Gets the text of one chunk by taking a job at the hosted service through its states: reserve,
 * upload while it is still "reserved", run, decode. Requests go through
 * ManagedClient::authorized() under one identity, and each reply that describes a job is checked
 * by JobRecord::parse(). Once the job is accepted, a failure other than a truncated answer passes
 * through settle(), which may replace it with a clearer one or delete the job.
 */
#include "local/hosted/ManagedJob.h"

#include "base/Json.h"
#include "base/Log.h"
#include "core/hosted/ManagedFailure.h"
#include "core/post/PostTranscriptionError.h"
#include "local/hosted/ManagedClient.h"

namespace orvane {

namespace {

using enum ManagedFailure;

constexpr auto jobsPath = "/v1/transcriptions/jobs";
// Thirty minutes, counted in frames.
constexpr std::int64_t frameLimit = 30 * 60 * PCM16WAV::sampleRate;
constexpr std::size_t hintByteLimit = 4096;

struct JobRecord {
    std::string jobId;
    std::string state;
    std::optional<std::string> uploadUrl;
    std::optional<std::string> errorCode;
    ORVANE_JSON_FIELDS(jobId, state, uploadUrl, errorCode)

    // Only a UUID may become a piece of a path.
    static JobRecord parse(std::string_view body) {
        const auto job = outcomeOf([&] { return decodeJson<JobRecord>(body); });
        require(job && Uuid::parse(job->jobId), invalidResponse);
        return *job;
    }

    // For a job J, path("/run") gives "/v1/transcriptions/jobs/J/run". The client picks its long
    // timeout by that ending.
    std::string path(std::string_view below = {}) const { return fmt::format("{}/{}{}", jobsPath, jobId, below); }
    bool wasCutShort() const { return errorCode == "MAX_TOKENS"; }
};

// Counts bytes, not characters, and one more for each name: a context of 10 bytes with names of 3
// and 4 makes 10 + 4 + 5 = 19.
std::size_t hintBytes(const ManagedHints& hints) {
    auto bytes = hints.promptContext.value_or("").size();
    for (const auto& name : hints.speakerNames.value_or(std::vector<std::string>()))
        bytes += name.size() + 1;
    return bytes;
}

// Holds references only, so it must not outlive the arguments of runManagedJob().
class JobRun {
public:
    JobRun(ManagedClient& client, const ManagedIdentity& identity, const ManagedChunk& chunk,
           const std::stop_token& stop)
        : client_(client), identity_(identity), chunk_(chunk), stop_(stop) {}

    PostChunkText run() const {
        const auto job = JobRecord::parse(reserve());
        // A repeated idempotency key may bring back a job that has already ended. These checks
        // stand before the try block, so such a job is neither settled nor deleted.
        require(job.state != "succeeded", resultLost);
        require(job.state != "failed" || !job.wasCutShort(), PostTranscriptionError::truncated);
        // A job that failed for a reason other than its output limit ends up here as well.
        require(isOneOf(job.state, "reserved", "ready"), conflict);
        try {
            // A job that is "ready" already has its audio, so the upload is skipped.
            if (job.state == "reserved")
                upload(job);
            const auto result = send({"POST", job.path("/run"), encodeJson(chunk_.hints)});
            // Being inside the try block, a cancellation noticed only now still passes through
            // settle().
            throwIfCancelled(stop_);
            return GeminiPostProtocol::decodeManaged(result, job.jobId, chunk_.span);
        } catch (const std::exception& error) {
            // A truncated answer already says what happened, so the job is not asked about again.
            if (!isError(error, PostTranscriptionError::truncated))
                settle(job);
            throw;
        }
    }

private:
    std::string send(const ManagedRequest& request) const { return client_.authorized(request, identity_, stop_); }

    // The idempotency key makes a second try safe.
    std::string reserve() const {
        auto reservation = toJson(chunk_.hints);
        reservation.update(
            {{"contentType", contentTypeOf(chunk_.audio)},
             {"sha256", chunk_.audio.sha256()},
             {"byteSize", chunk_.audio.byteSize()},
             {"durationSeconds", (chunk_.span.frameCount + PCM16WAV::sampleRate - 1) / PCM16WAV::sampleRate},
             {"idempotencyKey", chunk_.span.origin.attemptID.string()}});
        const ManagedRequest request{"POST", jobsPath, writeJson(reservation)};
        try {
            return send(request);
        } catch (const Error<ManagedFailure>& error) {
            // Only a request whose fate is unknown is sent again, once and with the same key. A
            // failure of the second try goes to the caller.
            if (!isOneOf(error.code(), timeout, unavailable))
                throw;
        }
        return send(request);
    }

    // The service's address for the audio is only compared, never used.
    void upload(const JobRecord& job) const {
        require(job.uploadUrl == job.path("/audio"), invalidResponse);
        const auto received =
            JobRecord::parse(send({.method = "PUT", .path = job.path("/audio"), .upload = &chunk_.audio}));
        require(received.jobId == job.jobId && received.state == "ready", invalidResponse);
    }

    // After a failure: throws what the job's state says better, and deletes a job that has not ended.
    void settle(const JobRecord& job) const {
        // After a cancellation this request fails too, which leaves the status empty and leads to
        // the deletion below.
        const auto status = outcomeOf([&] { return JobRecord::parse(send({"GET", job.path()})); });
        if (status) {
            // Throwing here replaces the failure that run() is handling. If settle() returns,
            // run() rethrows the original one.
            require(status->state != "succeeded", resultLost);
            require(!status->wasCutShort(), PostTranscriptionError::truncated);
        }
        // Sent without the caller's stop token, which may be the very reason for the deletion. A
        // failure here does not hide the first one.
        if (!status || !isOneOf(status->state, "failed", "cancelled", "expired"))
            bestEffort("hosted", [&] { client_.authorized({"DELETE", job.path()}, identity_, {}); });
    }

    ManagedClient& client_;
    const ManagedIdentity& identity_;
    const ManagedChunk& chunk_;
    const std::stop_token& stop_;
};

} // namespace

PostChunkText runManagedJob(ManagedClient& client, const ManagedIdentity& identity, const ManagedChunk& chunk,
                            const std::stop_token& stop) {
    // Checked before the first request, so bad input never reserves a job.
    require(chunk.span.isValid(frameLimit) && hintBytes(chunk.hints) <= hintByteLimit,
            PostTranscriptionError::invalidInput);
    return JobRun(client, identity, chunk, stop).run();
}

std::string contentTypeOf(const ManagedAudio& audio) {
    return audio.type() == GeminiPostProtocol::AudioType::m4a ? "audio/m4a" : "audio/wav";
}

} // namespace orvane
