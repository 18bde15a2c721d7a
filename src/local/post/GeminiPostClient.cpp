/*
 * Transcribes one audio chunk with Gemini, either in a single generation request or by uploading
 * the file, waiting until it is ready and then generating from its address. The upload is deleted
 * on the way out, whether generation succeeds or throws, and a failed deletion goes to the
 * optional cleanup journal, from which retryPendingDeletes takes it up later. Requests other than
 * deletions pass through perform, which checks for cancellation and then the status. The setup is
 * constant after construction, so calls share no changing state here.
 */
#include "local/post/GeminiPostClient.h"

#include "base/Ascii.h"
#include "base/Json.h"
#include "base/Log.h"
#include "core/post/ReplyFields.h"
#include "core/providers/CredentialReference.h"
#include "core/providers/ProviderEndpoints.h"

#include <semaphore>

namespace orvane {

namespace {

using enum PostTranscriptionError;
using namespace GeminiPostProtocol;

constexpr std::string_view logCategory = "Gemini";
constexpr Duration generationTimeout = 1200s;
constexpr Duration trialTimeout = 60s;
constexpr Duration uploadTimeout = 600s;
constexpr Duration fileRequestTimeout = 30s;
constexpr Duration deletionTimeout = 10s;
constexpr Duration processingLimit = 300s;
constexpr int maximumPolls = 150;
constexpr int retriesPerPass = 2;
constexpr std::size_t maximumUploadAddressBytes = 8192;

std::string fileName(const Uuid& file) {
    return "files/" + ascii::lowercased(file.string());
}

// The version stays last: /v1beta becomes /upload/v1beta/files.
Url uploadStart(Url base) {
    // With a prefix, /proxy/v1beta becomes /proxy/v1beta/files, and the insertion before the
    // second slash from the end gives /proxy/upload/v1beta/files.
    base.path = "/" + base.trimmedPath() + "/files";
    base.path.insert(base.path.rfind('/', base.path.rfind('/') - 1), "/upload");
    return base;
}

void pause(Clock& clock, Duration duration, const std::stop_token& stop) {
    // Two permits, because the alarm and the stop callback may both release. The callbacks share
    // ownership of the semaphore, so it outlives this call if one of them still runs. A token that
    // is already stopped releases at once, and the check after the wait turns that wake into a
    // cancellation.
    const auto woken = std::make_shared<std::counting_semaphore<2>>(0);
    const auto alarm = clock.callAt(clock.now() + duration, [woken] { woken->release(); });
    const std::stop_callback interruption(stop, [woken] { woken->release(); });
    woken->acquire();
    throwIfCancelled(stop);
}

} // namespace

GeminiPostClient::GeminiPostClient(PostClientSetup setup) : setup_(std::move(setup)) {
    // The address built from the fields must equal the confirmed one, or the key would go
    // somewhere the user did not agree to.
    require(endpoints::geminiTranscription(setup_.fields) == setup_.destination, invalidDestination);
    require(isValidSecret(setup_.secret) && ascii::isVisible(setup_.secret), unauthorized);
    base_ = endpoints::geminiBase(setup_.fields.http);
}

PostChunkText GeminiPostClient::transcribe(std::string audio, AudioType type, const PostChunkSpan& span,
                                           std::string_view participants, const std::stop_token& stop) const {
    throwIfCancelled(stop);
    require(!audio.empty() && participants.size() <= maximumHintBytes && span.isValid(INT64_MAX), invalidInput);
    require(span.frameCount <= chunkFrames && audio.size() <= maximumBytes, audioTooLarge);
    if (audio.size() <= inlineBytes)
        return decode(generate(inlineRequest(audio, type, participants), generationTimeout, stop), span);

    // We choose the name, so the file can be deleted even when the answer to its upload is lost.
    const auto file = Uuid::random();
    auto uploadAddress = beginUpload(file, audio.size(), type, stop);
    // From here on, a return or an exception deletes the file. The guard runs after the return
    // value is complete, so the file still exists while the model reads it. If beginUpload throws,
    // this line is not reached and no deletion is sent.
    const ScopeExit deletion([&] { deleteFile(file, false); });
    finalize(file, std::move(uploadAddress), std::move(audio), stop);
    return decode(generate(fileRequest(fileAddress(file), type, participants), generationTimeout, stop), span);
}

void GeminiPostClient::retryPendingDeletes(const std::stop_token& stop) const {
    if (!setup_.cleanup)
        return;
    for (const auto& file : setup_.cleanup->pending(retriesPerPass)) {
        throwIfCancelled(stop);
        // The try is counted before the request goes out, so a crash during the deletion still
        // uses it up.
        if (setup_.cleanup->reserveRetry(file))
            deleteFile(file, true);
    }
}

PostChunkText GeminiPostClient::transcribeTrial(std::string wav, const PostChunkSpan& span,
                                                const std::stop_token& stop) const {
    return decode(generate(inlineRequest(wav, AudioType::wav, {}), trialTimeout, stop), span);
}

HttpRequest GeminiPostClient::keyedRequest(std::string method, std::string url, Duration timeout,
                                           std::optional<std::string> json) const {
    HttpRequest request{.method = std::move(method),
                        .url = std::move(url),
                        .headers = {{"x-goog-api-key", setup_.secret}},
                        .idleTimeout = timeout};
    if (json) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = std::move(*json);
    }
    return request;
}

HttpResponse GeminiPostClient::perform(HttpRequest request, const std::stop_token& stop) const {
    // Compared first, because the next line moves the request away.
    const bool isGeneration = request.url == setup_.destination;
    auto reply = setup_.transport.sendGemini(std::move(request), setup_.destination, stop);
    // A stop during the request takes precedence over whatever status came back.
    throwIfCancelled(stop);
    checkStatus(reply.status, reply.body, isGeneration);
    return reply;
}

std::string GeminiPostClient::generate(std::string body, Duration timeout, const std::stop_token& stop) const {
    return perform(keyedRequest("POST", setup_.destination, timeout, std::move(body)), stop).body;
}

std::string GeminiPostClient::fileAddress(const Uuid& file) const {
    auto url = base_;
    url.appendPath(fileName(file));
    return url.string();
}

std::string GeminiPostClient::beginUpload(const Uuid& file, std::size_t bytes, AudioType type,
                                          const std::stop_token& stop) const {
    const auto start = uploadStart(base_);
    auto request =
        keyedRequest("POST", start.string(), fileRequestTimeout, writeJson({{"file", {{"name", fileName(file)}}}}));
    request.headers.insert(request.headers.end(), {{"X-Goog-Upload-Protocol", "resumable"},
                                                   {"X-Goog-Upload-Command", "start"},
                                                   {"X-Goog-Upload-Header-Content-Length", std::to_string(bytes)},
                                                   {"X-Goog-Upload-Header-Content-Type", std::string(rawValue(type))}});
    // A missing header leaves an empty address, which cannot pass the checks below.
    auto address = perform(std::move(request), stop).header("X-Goog-Upload-URL").value_or("");
    auto url = Url::parse(address);
    require(url && address.size() <= maximumUploadAddressBytes, invalidDestination);
    // Only the parsed copy loses its query. What remains must equal the start address, so an
    // answer that differs only by a query passes and another host or path is refused. The returned
    // string still has the query, which the upload needs.
    url->query.reset();
    require(*url == start, invalidDestination);
    return address;
}

void GeminiPostClient::finalize(const Uuid& file, std::string uploadAddress, std::string audio,
                                const std::stop_token& stop) const {
    // Built by hand and not with keyedRequest, so no key header is added here.
    HttpRequest upload{.method = "POST",
                       .url = std::move(uploadAddress),
                       .headers = {{"X-Goog-Upload-Offset", "0"},
                                   {"X-Goog-Upload-Command", "upload, finalize"},
                                   {"Content-Type", "application/octet-stream"}},
                       .body = std::move(audio),
                       .idleTimeout = uploadTimeout};
    const auto answer = [&](HttpRequest request) {
        // A body that does not parse becomes a null Json, which isReady refuses because it has no
        // matching name.
        return replyFields::tryParse(perform(std::move(request), stop).body).value_or(Json());
    };
    // The upload's answer wraps the record in "file", while the polls below read it from the top
    // level.
    if (isReady(file, findMember(answer(std::move(upload)), "file")))
        return;
    const auto deadline = setup_.clock->now() + processingLimit;
    // With the default delay of 2 s, 150 polls take up the same 300 s as the deadline. Time spent
    // in the requests counts too, so the deadline usually comes first; with a shorter delay the
    // poll count can end the wait earlier.
    for (int poll = 0; poll < maximumPolls && setup_.clock->now() < deadline; ++poll) {
        pause(*setup_.clock, setup_.pollDelay, stop);
        const auto record = answer(keyedRequest("GET", fileAddress(file), fileRequestTimeout));
        if (isReady(file, &record))
            return;
    }
    throw Error(timedOut);
}

bool GeminiPostClient::isReady(const Uuid& file, const Json* record) const {
    // A wrong or missing name is an error, but "uri" and "state" may be absent. Without a state
    // the file counts as not ready and polling goes on. A state outside the list, such as
    // "FAILED", ends the wait with an exception.
    require(record && fieldIfValid<std::string>(*record, "name") == fileName(file), invalidResponse);
    const auto* address = findMember(*record, "uri");
    const auto* state = findMember(*record, "state");
    require((!address || *address == fileAddress(file)) && (!state || state->is_string()), invalidResponse);
    require(!state || isOneOf(*state, "ACTIVE", "PROCESSING", "STATE_UNSPECIFIED"), fileProcessingFailed);
    return state && *state == "ACTIVE";
}

void GeminiPostClient::deleteFile(const Uuid& file, bool retry) const {
    // Stays empty if the transport throws, which keeps "no answer" apart from an HTTP status in
    // the journal.
    std::optional<int> status;
    bestEffort(logCategory, [&] {
        status =
            setup_.transport.sendGemini(keyedRequest("DELETE", fileAddress(file), deletionTimeout), setup_.destination)
                .status;
    });
    // Right after an upload that was cut off, 404 may only mean that the file has not appeared yet.
    const bool wasAbsent = retry && status == 404;
    // Integer division accepts 200 to 299; an absent status gives 0 and counts as a failure.
    const bool isGone = wasAbsent || status.value_or(0) / 100 == 2;
    if (wasAbsent)
        logInfo(logCategory, "Gemini DELETE retry: file absent (HTTP 404)");
    if (!isGone)
        logError(logCategory, "Failed Gemini DELETE {}, HTTP {} (0 = transport failure)", fileName(file),
                 status.value_or(0));
    // A first deletion that succeeds has no row to clear, so only a successful retry calls
    // resolved.
    const auto record = [&] {
        if (!isGone)
            setup_.cleanup->failed(file, status, retry);
        else if (retry)
            setup_.cleanup->resolved(file);
    };
    if (setup_.cleanup && !bestEffort(logCategory, record))
        logError(logCategory, "Cannot update Gemini cleanup journal for {}", fileName(file));
}

} // namespace orvane
