/*
 * Adds pacing, a start handshake and error handling to an engine's raw calls. Events come through
 * one helper that throws an error event, so callers get only sentences and signals.
 */
#include "local/live/RealtimeEngineSession.h"

#include "local/live/RealtimeDeadline.h"

namespace orvane {

namespace {

Task<RealtimeEvent> receiveOrThrow(RealtimeEnginePtr engine) {
    auto event = co_await engine->receive();
    if (const auto* failure = std::get_if<RealtimeError>(&event))
        throw Error(*failure);
    co_return event;
}

} // namespace

Task<bool> RealtimeEngineSession::sendPaced(std::string audio, std::int64_t startFrame, BeforeTransmit beforeTransmit) {
    // Asked once, so that the result matches what was really awaited.
    const bool paced = isPaced();
    if (paced)
        co_await beforeTransmit();
    co_await send(std::move(audio), startFrame);
    co_return paced;
}

Task<> startEngine(RealtimeEnginePtr engine) {
    co_await engine->start();
    const auto first = co_await receiveOrThrow(engine);
    // A heartbeat or a sentence that comes before `started` fails here too.
    require(first == RealtimeEvent(RealtimeSignal::started), RealtimeError::invalidResponse);
}

Task<RealtimeEvent> nextEvent(RealtimeEnginePtr engine, std::optional<Duration> limit) {
    auto event = receiveOrThrow(std::move(engine));
    return limit ? realtimeDeadline(*limit, std::move(event)) : std::move(event);
}

} // namespace orvane
