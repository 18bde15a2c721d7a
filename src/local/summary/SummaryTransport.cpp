/*
 * Both public calls turn a SummaryRequest into an HttpRequest and hand it to exchange(), which
 * checks the address and gives back only the body. They differ in method, idle time-out and answer
 * limit, and share the total time-out. A stop that was already requested ends either call before a
 * request is built.
 */
#include "local/summary/SummaryTransport.h"

#include "core/providers/ProviderDestination.h"
#include "local/providers/ProviderExchange.h"

namespace orvane {

namespace {

using enum SummaryError;

constexpr Duration modelIdleTimeout = 60s;
constexpr Duration listIdleTimeout = 15s;
constexpr Duration totalTimeout = 120s;

HttpRequest httpRequest(std::string method, const SummaryRequest& request, Duration idleTimeout, std::size_t limit) {
    return {.method = std::move(method),
            .url = request.url,
            .headers = HttpHeaders(request.headers.begin(), request.headers.end()),
            .body = request.body,
            .idleTimeout = idleTimeout,
            .totalTimeout = totalTimeout,
            .responseLimit = limit};
}

} // namespace

std::string SummaryTransport::send(const SummaryRequest& request, std::string_view expectedDestination,
                                   const std::stop_token& stop) const {
    throwIfCancelled(stop);
    // The address has to match as a whole string, so a differing trailing slash is enough to fail.
    // A body of exactly 131072 bytes passes; one byte more fails with the same invalidDestination.
    require(request.url == expectedDestination && request.body.size() <= maximumRequestBytes, invalidDestination);
    auto http = httpRequest("POST", request, modelIdleTimeout, maximumResponseBytes);
    http.repliesWhenDone = true;
    return exchange(http, stop);
}

std::string SummaryTransport::fetchModelList(const SummaryRequest& request, const std::stop_token& stop) const {
    throwIfCancelled(stop);
    return exchange(httpRequest("GET", request, listIdleTimeout, maximumModelListBytes), stop);
}

std::string SummaryTransport::exchange(const HttpRequest& request, const std::stop_token& stop) const {
    // Tested here because both public calls come through, and before the client sees the request.
    require(ProviderDestination::allowsHTTPService(request.url), invalidDestination);
    return exchangeWithProvider(client_, request, AcceptedStatus::success, unavailable, stop).body;
}

} // namespace orvane
