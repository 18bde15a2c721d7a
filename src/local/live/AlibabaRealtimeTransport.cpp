/*
 * Carries protocol messages over one WebSocket, after checking the address and headers of the
 * handshake. A successful connect() must come before any send or receive, and a second one is
 * refused as busy. Calls fetch the socket under the mutex but wait outside it, so that cancel()
 * can close it meanwhile. Their network errors are translated into RealtimeError on the way out.
 */
#include "local/live/AlibabaRealtimeTransport.h"

#include "base/Text.h"
#include "core/live/AlibabaRealtimeProtocol.h"
#include "core/live/RealtimeAudio.h"
#include "core/providers/CredentialReference.h"
#include "core/providers/ProviderEndpoints.h"

namespace orvane {

namespace {

using namespace AlibabaRealtimeProtocol;
using enum RealtimeError;

constexpr std::size_t maximumWorkspaceBytes = 256;

// Only these two headers may go out. Control characters are barred from the workspace value, since
// a line break in it could begin another header.
bool isAllowedHeader(std::string_view name, std::string_view value) {
    if (name == authorizationHeader)
        return value.starts_with(bearerPrefix) && isValidSecret(value.substr(bearerPrefix.size()));
    return name == workspaceHeader && value.size() <= maximumWorkspaceBytes &&
           !text::containsScalar(value, text::isControl);
}

WebSocketRequest checkedRequest(const RealtimeHandshake& handshake) {
    const auto url = Url::parse(handshake.url);
    require(url && url->scheme == "wss" && !url->userInfo && !url->host.empty() && !url->query && !url->fragment &&
                url->path == endpoints::realtimePath && handshake.headers.contains(std::string(authorizationHeader)),
            invalidDestination);
    for (const auto& [name, value] : handshake.headers)
        require(isAllowedHeader(name, value), invalidDestination);
    // An IPv6 host loses its brackets here: "[::1]" has five characters, and the three from
    // position 1 give "::1".
    return {.host = url->host.starts_with('[') ? url->host.substr(1, url->host.size() - 2) : url->host,
            .port = url->port.value_or(443),
            .path = url->path,
            .headers = {handshake.headers.begin(), handshake.headers.end()},
            .messageLimit = maximumMessageBytes};
}

// A redirect is not followed but counts as a wrong destination. A status outside both lists, such
// as 500, means unavailable.
RealtimeError meaningOfStatus(std::int64_t status) {
    if (isOneOf(status, 301, 302, 303, 307, 308))
        return invalidDestination;
    if (isOneOf(status, 401, 403, 429))
        return failure(std::to_string(status));
    return unavailable;
}

RealtimeError meaningOf(const Error<NetworkError>& error) {
    switch (error.code()) {
    case NetworkError::upgradeRefused:
        return meaningOfStatus(error.number());
    case NetworkError::responseTooLarge:
        return messageTooLarge;
    case NetworkError::timedOut:
        return timedOut;
    default:
        return unavailable;
    }
}

} // namespace

template <class T>
Task<T> AlibabaRealtimeTransport::complete(Future<T> call) {
    try {
        co_return co_await call.cancellable();
    } catch (const Cancelled&) {
        // A message that nobody waits for any more would be lost, or sent late.
        cancel();
        throw;
    } catch (const Error<NetworkError>& error) {
        // Only the code is translated; the number and the text of the network error are kept for
        // the caller.
        throw Error(meaningOf(error), error.number(), error.what());
    }
}

void AlibabaRealtimeTransport::connect(const RealtimeHandshake& handshake) {
    // Checked before any state changes, so a refused handshake leaves the transport unconnected
    // and connect() can be called again.
    auto request = checkedRequest(handshake);
    const std::scoped_lock lock(mutex_);
    // Tested before the socket, so that a cancelled transport reports cancelled even when it was
    // connected.
    require(!cancelled_, cancelled);
    require(!socket_, busy);
    socket_.emplace(std::move(request), route_);
}

Task<> AlibabaRealtimeTransport::sendControl(std::string message) {
    co_await checkCancelled();
    auto& socket = activeSocket();
    require(message.size() <= maximumControlBytes && text::isValidUtf8(message), invalidInput);
    co_await complete(socket.send(WebSocket::Kind::text, std::move(message)));
}

Task<> AlibabaRealtimeTransport::sendAudio(std::string packet) {
    co_await checkCancelled();
    auto& socket = activeSocket();
    require(!packet.empty() && packet.size() <= RealtimeAudio::packetBytes, invalidInput);
    co_await complete(socket.send(WebSocket::Kind::binary, std::move(packet)));
}

Task<std::string> AlibabaRealtimeTransport::receive() {
    co_await checkCancelled();
    co_return co_await complete(activeSocket().receive());
}

void AlibabaRealtimeTransport::cancel() {
    const std::scoped_lock lock(mutex_);
    // Set even where there is no socket yet, so that a later connect() is refused.
    cancelled_ = true;
    if (socket_)
        socket_->close();
}

WebSocket& AlibabaRealtimeTransport::activeSocket() {
    const std::scoped_lock lock(mutex_);
    require(socket_ && !cancelled_, cancelled);
    // The reference stays valid after the lock is released, because socket_ is filled once and
    // never emptied: cancel() closes the socket but leaves the object in place.
    return *socket_;
}

} // namespace orvane
