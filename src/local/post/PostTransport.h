#pragma once

#include "core/post/PostRequest.h"
#include "core/post/PostTranscriptionError.h"
#include "platform/network/HttpClient.h"

namespace orvane {

// Carries the requests of transcription: each once, only to where the user agreed, following no redirect and taking
// no answer over maximumPostResponseBytes. Failures are PostTranscriptionError, or Cancelled, which aborts the
// exchange. Calls block, for minutes: give each its own thread. Any thread may call.
class PostTransport {
public:
    // Time-outs are measured on `clock`.
    explicit PostTransport(NetworkRoute route, std::shared_ptr<Clock> clock = systemClock())
        : client_(std::move(route), std::move(clock)) {}

    // To exactly `expectedDestination`. Gives the body of a 2xx answer.
    std::string send(PostRequest request, std::string_view expectedDestination, const std::stop_token& stop = {}) const;

    // To any address on the origin of `expectedDestination`; otherwise as exchange().
    HttpResponse sendGemini(HttpRequest request, std::string_view expectedDestination,
                            const std::stop_token& stop = {}) const;

    // For a client that checks its own origin. The caller judges the status, and the whole exchange may last a
    // little longer than the request's idle limit.
    HttpResponse exchange(HttpRequest request, const std::stop_token& stop = {}) const;

private:
    HttpClient client_;
};

} // namespace orvane
