#pragma once

#include "base/ScopeExit.h"
#include "base/Task.h"

namespace orvane {

// What the owner of a capture tells its backend directly, past the recorder. Any thread or executor may call, and
// neither call does anything while no audio is being fed.
class CaptureInput {
public:
    virtual ~CaptureInput() = default;

    // Waits until what has been heard so far is with the recorder. A pause or a stop closes the queue at once, and
    // without this would cut off the audio that waits for a slow disk. What is heard after the call may be held back
    // for as long as the result is kept: a pause or a stop keeps it until the sources have stopped, so that none of
    // that slips in before the queue is closed, and a pause that is taken back lets it go.
    virtual Task<ScopeExit> flush() = 0;
    // Interrupts the capture.
    virtual void willSleep() = 0;

protected:
    static constexpr Duration pollInterval = 20ms;
    static constexpr Duration flushTimeLimit = 10s;
    // Between two searches for a microphone to replace a lost one.
    static constexpr Duration searchInterval = 300ms;
};

} // namespace orvane
