/*
 * Answers sign-in, account and job requests from a small state held in memory. serve() reduces
 * each request to a short call name, lets an intercepting handler take it, and otherwise has
 * answer() build the JSON; a Refusal thrown on the way becomes an error response. A client must
 * send, then verify, to get tokens, and a job goes from reserved to ready to succeeded. There is
 * one account and one current job, all guarded by the mutex.
 */
#include "support/local/HostedService.h"

#include "base/Json.h"
#include "base/Sha256.h"

#include <fmt/format.h>

namespace orvane::test {

namespace {

struct Refusal {
    int status;
    const char* code;
};

void refuseUnless(bool condition, int status, const char* code) {
    if (!condition)
        throw Refusal{status, code};
}

// A POST to /v1/transcriptions/jobs/ID/run becomes "POST run", and a GET of
// /v1/transcriptions/jobs/ID becomes "GET job" when ID parses as a UUID.
std::string callOf(const ReceivedRequest& request) {
    const auto last = request.target.substr(request.target.rfind('/') + 1);
    return request.method + " " + (Uuid::parse(last) ? "job" : last);
}

} // namespace

// server_ is the last member, so it is built after the state its handler uses and destroyed before
// it.
HostedService::HostedService() : server_([this](Peer& peer) { serve(peer); }) {}

std::vector<std::string> HostedService::calls() const {
    std::vector<std::string> names;
    for (const auto& request : server_.requests())
        names.push_back(callOf(request));
    return names;
}

void HostedService::setRemainingSeconds(int seconds) {
    const std::scoped_lock lock(mutex_);
    remainingSeconds_ = seconds;
}

void HostedService::setAccount(Account account) {
    const std::scoped_lock lock(mutex_);
    account_ = std::move(account);
}

void HostedService::expireAccess() {
    const std::scoped_lock lock(mutex_);
    // No client has been given this value, so the next call that needs access gets a 401 and has
    // to refresh.
    accessToken_ = Uuid::random().string();
}

void HostedService::intercept(const std::string& call, LoopbackServer::Handler handler) {
    const std::scoped_lock lock(mutex_);
    intercepted_[call] = std::move(handler);
}

void HostedService::setJobState(std::string state) {
    const std::scoped_lock lock(mutex_);
    jobState_ = std::move(state);
}

void HostedService::serve(Peer& peer) {
    const auto call = callOf(peer.request());
    std::unique_lock lock(mutex_);
    // Looking up an unknown call inserts an empty handler, which tests false and falls through to
    // the normal answer. A real one is copied and run unlocked, so it can call setters such as
    // setJobState().
    if (const auto handler = intercepted_[call]) {
        lock.unlock();
        return handler(peer);
    }
    try {
        // The lock is held from here through the response, so the answering methods may touch all
        // state without locking. They must not call the public setters, which would lock again.
        peer.respond(200, writeJson(answer(call, peer.request())));
    } catch (const Refusal& refusal) {
        peer.respond(refusal.status, writeJson({{"error", {{"code", refusal.code}}}}));
    }
}

Json HostedService::answer(const std::string& call, const ReceivedRequest& request) {
    const auto sent = [&](std::string_view key) { return field<std::string>(parseJson(request.body), key); };
    if (call == "POST send") {
        email_ = sent("email");
        return Json::object();
    }
    if (call == "POST verify") {
        refuseUnless(sent("email") == email_ && sent("code") == code, 400, "INVALID_OTP");
        return issueTokens();
    }
    if (call == "POST refresh") {
        refuseUnless(sent("refreshToken") == refreshToken_, 401, "UNAUTHORIZED");
        return issueTokens();
    }
    // Sign-in and refresh are dealt with above because their callers have no working access token;
    // everything below requires one.
    refuseUnless(request.header("Authorization") == "Bearer " + accessToken_, 401, "UNAUTHORIZED");
    if (call.starts_with("POST logout"))
        return Json::object();
    if (call != "GET me")
        return answerJob(call, request);
    return {{"id", Uuid::derivedFrom(email_).string()},
            {"email", email_},
            {"plan", account_.plan},
            {"remainingSeconds", remainingSeconds_},
            {"reservedSeconds", account_.reservedSeconds},
            {"maxDurationSeconds", account_.maxDurationSeconds},
            {"maxAudioBytes", account_.maxAudioBytes},
            {"maxConcurrentJobs", 1}};
}

Json HostedService::answerJob(const std::string& call, const ReceivedRequest& request) {
    if (call == "POST jobs") {
        const auto body = parseJson(request.body);
        refuseUnless(field<int>(body, "durationSeconds") <= remainingSeconds_, 402, "QUOTA_EXCEEDED");
        // The declared type, size and hash are kept as one string, such as "audio/mp4 1000 HASH",
        // for the upload to match exactly.
        reservedAudio_ = fmt::format("{} {} {}", field<std::string>(body, "contentType"), field<int>(body, "byteSize"),
                                     field<std::string>(body, "sha256"));
        // The client's key serves as the job's id, so a repeated request gets the same id, with
        // its state back at reserved.
        jobID_ = field<Uuid>(body, "idempotencyKey").string();
        jobState_ = "reserved";
    } else if (call == "PUT audio") {
        const auto received =
            fmt::format("{} {} {}", request.header("Content-Type"), request.body.size(), sha256Hex(request.body));
        refuseUnless(received == reservedAudio_, 400, "INVALID_AUDIO");
        jobState_ = "ready";
    } else if (call == "POST run") {
        // Running consumes the ready state, so a second run of the same job gets a 409.
        refuseUnless(std::exchange(jobState_, "succeeded") == "ready", 409, "INVALID_STATE");
        const Json segment{{"speaker", "说话人 1"}, {"text", transcript}};
        return {{"jobId", jobID_}, {"finishReason", "STOP"}, {"segments", Json::array({segment})}};
    }
    // Reserving, uploading and polling all end here and report the current state. The upload path
    // ends in "audio", which callOf() turns into "PUT audio".
    return {{"jobId", jobID_},
            {"state", jobState_},
            {"uploadUrl", fmt::format("/v1/transcriptions/jobs/{}/audio", jobID_)}};
}

// Both tokens are replaced together, so a refresh token works once.
Json HostedService::issueTokens() {
    accessToken_ = tokenPrefix + Uuid::random().string();
    refreshToken_ = tokenPrefix + Uuid::random().string();
    return {{"accessToken", accessToken_}, {"refreshToken", refreshToken_}};
}

} // namespace orvane::test
