#pragma once

#include "core/live/RealtimeHandshake.h"
#include "platform/network/WebSocket.h"

#include <mutex>

namespace orvane {

// One connection to DashScope's live recognition. Every failure is a RealtimeError, or Cancelled for a call that was
// waiting when the transport or its own job was cancelled; the latter ends the connection too.
// Thread-safe, and a send may overlap a receive.
class AlibabaRealtimeTransport {
public:
    explicit AlibabaRealtimeTransport(NetworkRoute route) : route_(std::move(route)) {}

    // Returns at once: a refused or failed connection shows at the first send or receive. Anything but the request
    // that the protocol builds fails with invalidDestination, before the network is touched.
    void connect(const RealtimeHandshake& handshake);
    // Both end when the message has been written.
    Task<> sendControl(std::string message);
    Task<> sendAudio(std::string packet);
    Task<std::string> receive();
    // For good, and without waiting.
    void cancel();

private:
    WebSocket& activeSocket();
    template <class T>
    Task<T> complete(Future<T> call);

    const NetworkRoute route_;
    std::mutex mutex_;
    std::optional<WebSocket> socket_;
    bool cancelled_ = false;
};

} // namespace orvane
