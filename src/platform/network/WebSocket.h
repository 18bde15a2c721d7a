#pragma once

#include "base/Future.h"
#include "platform/network/HttpClient.h"

#include <future>
#include <memory>
#include <thread>

namespace orvane {

struct WebSocketRequest {
    // A name, or an address without brackets.
    std::string host;
    int port = 443;
    std::string path;
    HttpHeaders headers;
    std::size_t messageLimit = 2 << 20;
    Duration openingTimeout = 15s;
};

// One WebSocket over TLS, with the server's certificate and name checked, served by a thread of its own.
// Any thread may call, and a send may overlap a receive.
//
// The first failure ends the connection, and every pending and later call fails with it: Error<NetworkError>, where
// `upgradeRefused` carries the HTTP status as its number and `responseTooLarge` is an oversized message, or
// Cancelled after close(). A redirect is a refused upgrade.
class WebSocket {
public:
    enum class Kind { text, binary };

    // Starts connecting. Calls wait for the connection, and report its failure.
    WebSocket(WebSocketRequest request, NetworkRoute route);
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;
    // Closes, and gives the connection's thread a moment to end.
    ~WebSocket();

    // Messages go out in the order of the calls. Settles only when the message has been written.
    Future<> send(Kind kind, std::string payload);
    // The next message, text or binary alike.
    Future<std::string> receive();
    // Ends the connection without waiting for the server.
    void close();

private:
    class Connection;
    std::shared_ptr<Connection> connection_;
    std::future<void> ended_;
    std::thread thread_;
};

} // namespace orvane
