#pragma once

#include "base/Clock.h"
#include "base/Enum.h"
#include "platform/files/FileDescriptor.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace orvane {

ORVANE_ENUM(NetworkError, invalidRequest, cannotConnect, secureConnectionFailed, timedOut, connectionLost,
            responseTooLarge, badResponse, upgradeRefused);

// How connections reach the outside. The default is the real network with the system's trusted roots; tests point
// it at a loopback server. Host names and certificates are checked either way.
struct NetworkRoute {
    // "address:port" to connect to, whatever host the address names.
    std::optional<std::string> connectTo;
    std::optional<Path> caFile;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    // Sent whole instead of `body`, without moving its position. It must stay open during the exchange.
    const FileDescriptor* bodyFile = nullptr;

    // The longest time without a byte in either direction, and the longest the whole exchange may take.
    Duration idleTimeout = 60s;
    std::optional<Duration> totalTimeout;
    // A model that answers only once it is done sends nothing before: with a total limit, the wait between the end of
    // such a request and the first byte of its reply is held only to that.
    bool repliesWhenDone = false;
    std::size_t responseLimit = 8 << 20;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;

    // Names are compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

// What a caller may watch during an exchange, on the calling thread. Throwing ends the exchange with that exception.
struct HttpObserver {
    std::function<void(std::int64_t sent, std::int64_t total)> onSent;
    // The status and headers, before any of the body.
    std::function<void(const HttpResponse&)> onHead;
    // Takes the body piece by piece, which then is neither kept in the response nor held to `responseLimit`.
    std::function<void(std::string_view)> onBody;
};

// One HTTP exchange on a connection of its own. Nothing is ever resent, no redirect is followed (it comes back as
// its status), and there are no cookies. Any thread may call. Time-outs are measured on `clock`.
class HttpClient {
public:
    explicit HttpClient(NetworkRoute route = {}, std::shared_ptr<Clock> clock = systemClock())
        : route_(std::move(route)), clock_(std::move(clock)) {}

    // Blocks. Every status is a response; other failures are Error<NetworkError>, and `stop` ends it with Cancelled.
    HttpResponse send(const HttpRequest& request, const std::stop_token& stop = {},
                      const HttpObserver& observer = {}) const;

private:
    NetworkRoute route_;
    std::shared_ptr<Clock> clock_;
};

} // namespace orvane
