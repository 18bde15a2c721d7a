#pragma once

#include "local/live/RealtimeAudioPump.h"
#include "local/live/RealtimeEngineSession.h"

namespace orvane {

// What a run reports. Each is called on the executor of whoever awaits the run, and is awaited; onSentence may
// overlap the others, and the audio goes on to an engine on this machine while onSent runs, which never overlaps
// itself or the others. What one throws ends the run. Any may be left out.
struct RealtimeCallbacks {
    std::function<Task<>()> onStarted = nullptr;
    // Partial and final ones, in the engine's order.
    std::function<Task<>(RealtimeSentence)> onSentence = nullptr;
    // All the frames sent so far: at most twice a second, and before a pause, a gap and the end.
    std::function<Task<>(std::int64_t)> onSent = nullptr;
    std::function<Task<>(bool paused)> onPause = nullptr;
    // All audio has been sent, and the last sentences are awaited.
    std::function<Task<>()> onFinishing = nullptr;
};

// One live run from its first byte to its last: it starts the engine, feeds it the pump's audio at the pace that the
// engine asks for, hands on what it hears, and finishes it when the tee has ended. Every wait has a limit.
struct RealtimeNetworkSession {
    RealtimeEnginePtr engine;
    RealtimeOrigin origin;
    std::shared_ptr<RealtimeCaptureTee> tee;
    std::shared_ptr<RealtimeAudioPump> pump;
    RealtimeCallbacks callbacks = {};
    // On the caller's clock. Without it the engine has its own startTimeout().
    std::optional<Instant> startDeadline = std::nullopt;
    Duration finishTimeout = 10s;
    // How long a failed run waits for a receive that it has cancelled.
    Duration receiverReap = 1s;

    // Works on a thread of its own, with the caller's clock, and gives the seal if the stream has earned one.
    // However it ends, the engine and the pump are cancelled and no callback begins afterwards.
    // A gap in the tee or the pump fails with RealtimeError::interrupted, or `cancelled` if that is the gap; so does
    // a source gap of a tee that does not skip, once the engine has finished. The tee then holds the reason. The seal
    // of a tee that skips carries its source gap and what was skipped. The task does not refer to this.
    Task<std::optional<RealtimeStreamSeal>> run() const;
};

} // namespace orvane
