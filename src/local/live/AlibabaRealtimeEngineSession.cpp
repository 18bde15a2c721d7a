/*
 * Runs one recognition task by turning each engine call into a protocol message on the transport.
 * Connecting must precede the start message, whose sending is also where a failed connection
 * shows. Asking for the finish closes nothing, so later events can still be received.
 */
#include "local/live/AlibabaRealtimeEngineSession.h"

#include "core/live/AlibabaRealtimeProtocol.h"

namespace orvane {

Task<> AlibabaRealtimeEngineSession::start() {
    co_await checkCancelled();
    transport_.connect(AlibabaRealtimeProtocol::handshake(fields_, secret_));
    co_await transport_.sendControl(AlibabaRealtimeProtocol::startTask(fields_, origin_.taskID));
}

Task<RealtimeEvent> AlibabaRealtimeEngineSession::receive() {
    co_return AlibabaRealtimeProtocol::decode(co_await transport_.receive(), origin_);
}

Task<> AlibabaRealtimeEngineSession::send(std::string audio, std::int64_t) {
    return transport_.sendAudio(std::move(audio));
}

Task<> AlibabaRealtimeEngineSession::finish() {
    co_await transport_.sendControl(AlibabaRealtimeProtocol::finishTask(origin_.taskID));
}

} // namespace orvane
