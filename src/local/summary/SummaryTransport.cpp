#include "local/summary/SummaryTransport.h"

#include "base/Numbers.h"
#include "core/providers/ProviderDestination.h"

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

void checkStatus(const HttpResponse& head) {
    if (head.status >= 200 && head.status <= 299)
        return;
    require(head.status != 401, unauthorized);
    require(head.status != 403, forbidden);
    require(head.status != 429, rateLimited);
    const bool isRedirect = head.status >= 300 && head.status <= 399 && head.header("Location");
    throw Error(isRedirect ? invalidDestination : unavailable, head.status);
}

} // namespace

std::string SummaryTransport::send(const SummaryRequest& request, std::string_view expectedDestination,
                                   const std::stop_token& stop) const {
    throwIfCancelled(stop);
    require(request.url == expectedDestination && request.body.size() <= maximumRequestBytes, invalidDestination);
    return exchange(httpRequest("POST", request, modelIdleTimeout, maximumResponseBytes), stop);
}

std::string SummaryTransport::fetchModelList(const SummaryRequest& request, const std::stop_token& stop) const {
    throwIfCancelled(stop);
    return exchange(httpRequest("GET", request, listIdleTimeout, maximumModelListBytes), stop);
}

std::string SummaryTransport::exchange(const HttpRequest& request, const std::stop_token& stop) const {
    require(ProviderDestination::allowsHTTPService(request.url), invalidDestination);
    const auto checkHead = [&](const HttpResponse& head) {
        checkStatus(head);
        const auto announced = head.header("Content-Length").and_then(parseNumber<std::size_t>);
        require(announced.value_or(0) <= request.responseLimit, responseTooLarge);
    };
    try {
        return client_.send(request, stop, {.onHead = checkHead}).body;
    } catch (const Error<NetworkError>& error) {
        require(error.code() != NetworkError::responseTooLarge, responseTooLarge);
        throw Error(error.code() == NetworkError::timedOut ? timedOut : unavailable, 0, error.what());
    }
}

} // namespace orvane
