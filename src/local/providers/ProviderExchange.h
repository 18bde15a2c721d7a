#pragma once

#include "base/Error.h"
#include "base/Numbers.h"
#include "platform/network/HttpClient.h"

namespace orvane {

enum class AcceptedStatus { success, any };

// The seconds that a Retry-After header asks a client to wait; 0 when it gives none, or a date.
inline std::int64_t retryAfterSeconds(const HttpResponse& head) {
    return head.header("Retry-After").and_then(parseNumber<std::int64_t>).value_or(0);
}

// One exchange with a provider, with its failures in the feature's own errors: a redirect is invalidDestination, a
// status that is not accepted is unauthorized, forbidden, rateLimited (numbered with the seconds of its Retry-After)
// or unavailable (numbered with the status), and of the network's failures all but timedOut and responseTooLarge are
// `linkFailure`, numbered with the status of a reply that was cut short and 0 where no reply began, as a LinkFailure
// where nothing answered or the connection broke. A time-out before the request went out is a LinkFailure too.
template <NamedEnum Code>
HttpResponse exchangeWithProvider(const HttpClient& client, const HttpRequest& request, AcceptedStatus accepted,
                                  Code linkFailure, const std::stop_token& stop) {
    int replyStatus = 0;
    const auto checkHead = [&](const HttpResponse& head) {
        replyStatus = head.status;
        if (head.status / 100 == 3 && head.header("Location"))
            throw Error(Code::invalidDestination, head.status);
        if (accepted == AcceptedStatus::success && head.status / 100 != 2) {
            require(head.status != 401, Code::unauthorized);
            require(head.status != 403, Code::forbidden);
            if (head.status == 429)
                throw Error(Code::rateLimited, retryAfterSeconds(head));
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
        if (error.code() == NetworkError::timedOut && linkBreakOf(error) == LinkBreak::unanswered)
            throw LinkFailure(Code::timedOut, 0, error.what(), LinkBreak::unanswered);
        if (error.code() == NetworkError::timedOut)
            throw Error(Code::timedOut, 0, error.what());
        if (isOneOf(error.code(), NetworkError::cannotConnect, NetworkError::secureConnectionFailed))
            throw LinkFailure(linkFailure, replyStatus, error.what(), LinkBreak::unanswered);
        if (error.code() == NetworkError::connectionLost)
            throw LinkFailure(linkFailure, replyStatus, error.what(), LinkBreak::reset);
        throw Error(linkFailure, replyStatus, error.what());
    }
}

} // namespace orvane
