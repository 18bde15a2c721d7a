#pragma once

#include "base/Task.h"
#include "core/live/RealtimeEvent.h"

#include <functional>
#include <memory>
#include <string>

namespace orvane {

// One run of a live recognizer, in the cloud or on the device.
//
// The driver calls every coroutine on one serial executor, which none of them may block: inference belongs on a
// worker. It keeps the session alive until each call has ended, also one that it has stopped waiting for. receive()
// overlaps send() and finish(); no call overlaps itself.
class RealtimeEngineSession {
public:
    using BeforeTransmit = std::function<Task<>()>;

    virtual ~RealtimeEngineSession() = default;

    // Fixed for the life of the session.
    virtual bool processesOnDevice() const = 0;
    // For start() and the first event together.
    virtual Duration startTimeout() const = 0;
    // For each later event; nothing for no limit.
    virtual std::optional<Duration> receiveTimeout() const = 0;
    // Whether audio must not arrive much faster than it was spoken.
    virtual bool isPaced() const { return !processesOnDevice(); }
    // How long the engine's own work on this machine has so far waited for a processor. Any thread may ask.
    virtual Duration processorWait() const { return {}; }
    // The recording has stopped, so what is still to be sent is the rest of what it heard. Any thread may call.
    virtual void inputEnded() {}

    virtual Task<> start() = 0;
    // First `started`, then sentences and heartbeats, and `finished` only after finish(). Anything else ends the run.
    virtual Task<RealtimeEvent> receive() = 0;
    // Consecutive packets in the format of RealtimeAudio.h; `startFrame` is the number of frames before, sent or, on
    // the device, skipped when the engine fell behind.
    virtual Task<> send(std::string audio, std::int64_t startFrame) = 0;
    // Sends, after awaiting `beforeTransmit` if the session is paced, and says whether it did await it.
    virtual Task<bool> sendPaced(std::string audio, std::int64_t startFrame, BeforeTransmit beforeTransmit);
    // Called once, after the last packet. The last sentences and `finished` then come through receive().
    virtual Task<> finish() = 0;

    // Ends the session for good, before or after start(): calls that wait, and all later ones, fail. Any thread may
    // call, any number of times. It neither waits nor throws.
    virtual void cancel() = 0;
};

using RealtimeEnginePtr = std::shared_ptr<RealtimeEngineSession>;

// Starts `engine` and waits for `started`. Fails with the failure that it reports, or else with invalidResponse.
Task<> startEngine(RealtimeEnginePtr engine);
// The next event, within `limit` if there is one (timedOut). A failure that the engine reports is thrown.
Task<RealtimeEvent> nextEvent(RealtimeEnginePtr engine, std::optional<Duration> limit);

} // namespace orvane
