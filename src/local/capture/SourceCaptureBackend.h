#pragma once

#include "base/Task.h"
#include "local/capture/SourceCaptureBuffer.h"

namespace orvane {

ORVANE_ENUM(SourceStopResult, confirmed, unresolved);

// System audio, with or without the microphone, as a recorder needs it. The recorder awaits these operations on its
// own executor, and may call stopOutcome() while start() or another stopOutcome() still waits.
class SourceCaptureBackend {
public:
    virtual ~SourceCaptureBackend() = default;

    // Begins `epoch` in `queue` and feeds it the sources of its selection from then on. On return the queue's snapshot
    // must show the epoch and a host start, and every source must deliver within half a second. A stop that arrives
    // meanwhile closes the queue, cancels the task and calls stopOutcome(). Fails with Error<SourceCaptureError>.
    virtual Task<> start(std::shared_ptr<SourceCaptureBuffer> queue, Uuid epoch) = 0;
    // Stops delivering. It may be called at any time, also twice or after a failed start. Destruction does the same.
    virtual Task<> stop() = 0;
    // Like stop(), for a backend that cannot always tell that its audio has ended.
    virtual Task<SourceStopResult> stopOutcome() {
        co_await stop();
        co_return SourceStopResult::confirmed;
    }
};

} // namespace orvane
