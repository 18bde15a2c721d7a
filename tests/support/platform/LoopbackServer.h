#pragma once

#include "platform/network/HttpClient.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

struct ReceivedRequest {
    std::string method;
    // The path with its query.
    std::string target;
    HttpHeaders headers;
    std::string body;
    bool secure = false;

    // Empty when there is no such header. Names are compared without case.
    std::string header(std::string_view name) const;
};

struct ReceivedMessage {
    bool isText = false;
    std::string payload;
};

// One connection, as its handler sees it. Calls block, and once the client has gone they do nothing.
// The connection is closed when the handler returns, so returning early cuts the link.
class Peer {
public:
    virtual ~Peer() = default;

    virtual const ReceivedRequest& request() const = 0;

    // The content type is JSON unless `headers` says otherwise.
    virtual void respond(int status, std::string_view body = {}, const HttpHeaders& headers = {}) = 0;
    // For answers that are partial, slow or wrong.
    virtual void writeRaw(std::string_view bytes) = 0;
    // Discards what arrives until the client hangs up or the server ends.
    virtual void stall() = 0;

    virtual void acceptWebSocket() = 0;
    // Nothing once the client has gone.
    virtual std::optional<ReceivedMessage> receiveMessage() = 0;
    virtual void sendText(std::string_view payload) = 0;
};

// Plays a remote service on 127.0.0.1: HTTP, HTTPS and WebSocket on one port. Over TLS it shows a certificate for
// whatever host the client asks for, so through route() it stands for any https or wss address.
// The handler runs once for each request, on that connection's own thread.
class LoopbackServer {
public:
    using Handler = std::function<void(Peer&)>;

    explicit LoopbackServer(Handler handler = {});
    // Cuts every connection and waits for the handlers.
    ~LoopbackServer();

    // Without a handler, every request gets 404.
    void setHandler(Handler handler);
    // Shows a certificate for `host` whatever the client asks for.
    void impersonate(std::string host);

    int port() const;
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(std::string_view path = {}) const;
    NetworkRoute route() const;

    // Each is listed before its handler runs.
    std::vector<ReceivedRequest> requests() const;
    int connectionCount() const;
    int openConnectionCount() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace orvane::test
