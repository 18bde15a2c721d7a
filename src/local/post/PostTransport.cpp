/*
 * Checks where a request may go before handing it to the shared provider exchange. send demands
 * the exact address and builds the HTTP request with fixed limits, while sendGemini demands only
 * the same origin and passes the caller's request on to exchange, which replaces its total time
 * and response limit.
 */
#include "local/post/PostTransport.h"

#include "core/post/GeminiPostProtocol.h"
#include "core/providers/ProviderDestination.h"
#include "local/providers/ProviderExchange.h"

namespace orvane {

namespace {

using enum PostTranscriptionError;

constexpr Duration idleTimeout = 60s;
constexpr Duration totalTimeout = 120s;
// Added to a request's own idle limit in exchange: 60 s idle gives 65 s in all.
constexpr Duration totalBeyondIdle = 5s;

bool isOnOriginOf(std::string_view address, std::string_view destination) {
    auto url = Url::parse(address);
    if (!url || url->fragment || !ProviderDestination::allowsHTTPService(address))
        return false;
    // The query is dropped so that it plays no part in the comparison: /upload?id=7 is compared as
    // /upload.
    url->query.reset();
    const auto origin = ProviderDestination::origin(url->string());
    // An origin must have been found, since two empty results would compare equal and let the
    // request through.
    return origin && origin == ProviderDestination::origin(destination);
}

} // namespace

std::string PostTransport::send(PostRequest request, std::string_view expectedDestination,
                                const std::stop_token& stop) const {
    // Checked before the URL and body are moved out of the request below.
    require(request.url == expectedDestination && ProviderDestination::allowsHTTPService(request.url) &&
                request.body.size() <= PostRequest::maximumBodyBytes,
            invalidDestination);
    const HttpRequest http{.method = "POST",
                           .url = std::move(request.url),
                           .headers = HttpHeaders(request.headers.begin(), request.headers.end()),
                           .body = std::move(request.body),
                           .idleTimeout = idleTimeout,
                           .totalTimeout = totalTimeout,
                           .repliesWhenDone = true,
                           .responseLimit = maximumPostResponseBytes};
    return exchangeWithProvider(client_, http, AcceptedStatus::success, unknown, stop).body;
}

HttpResponse PostTransport::sendGemini(HttpRequest request, std::string_view expectedDestination,
                                       const std::stop_token& stop) const {
    require(isOnOriginOf(request.url, expectedDestination) && request.body.size() <= GeminiPostProtocol::maximumBytes,
            invalidDestination);
    return exchange(std::move(request), stop);
}

HttpResponse PostTransport::exchange(HttpRequest request, const std::stop_token& stop) const {
    // Overwrites whatever total time and response limit the caller set; the idle limit is kept.
    request.totalTimeout = request.idleTimeout + totalBeyondIdle;
    request.responseLimit = maximumPostResponseBytes;
    return exchangeWithProvider(client_, request, AcceptedStatus::any, unavailable, stop);
}

} // namespace orvane
