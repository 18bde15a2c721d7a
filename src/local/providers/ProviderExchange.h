#pragma once

#include "base/Error.h"
#include "base/Numbers.h"
#include "platform/network/HttpClient.h"

namespace orvane {

enum class AcceptedStatus { success, any };

// One exchange with a provider, with its failures in the feature's own errors: a redirect is invalidDestination, a
// status that is not accepted is unauthorized, forbidden, rateLimited or unavailable, and of the network's failures
// all but timedOut and responseTooLarge are `linkFailure`.
template <NamedEnum Code>
HttpResponse exchangeWithProvider(const HttpClient& client, const HttpRequest& request, AcceptedStatus accepted,
                                  Code linkFailure, const std::stop_token& stop) {
    const auto checkHead = [&](const HttpResponse& head) {
        if (head.status / 100 == 3 && head.header("Location"))
            throw Error(Code::invalidDestination, head.status);
        if (accepted == AcceptedStatus::success && head.status / 100 != 2) {
            require(head.status != 401, Code::unauthorized);
            require(head.status != 403, Code::forbidden);
            require(head.status != 429, Code::rateLimited);
            throw Error(Code::unavailable, head.status);
        }
        const auto announced = head.header("Content-Length").and_then(parseNumber<std::size_t>);
        require(announced.value_or(0) <= request.responseLimit, Code::responseTooLarge);
    };
    throwIfCancelled(stop);
    try {
        return client.send(request, stop, {.onHead = checkHead});
    } catch (const Error<NetworkError>& error) {
        require(error.code() != NetworkError::responseTooLarge, Code::responseTooLarge);
        throw Error(error.code() == NetworkError::timedOut ? Code::timedOut : linkFailure, 0, error.what());
    }
}

} // namespace orvane
