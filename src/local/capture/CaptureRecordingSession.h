#pragma once

#include "base/Task.h"
#include "core/capture/CaptureSnapshot.h"
#include "local/library/LocalRecording.h"

namespace orvane {

// A recorder as its controller sees it. Any thread or executor may call. No operation fails: what goes wrong shows
// in the snapshot. The recorder must outlive the tasks that it hands out.
class CaptureRecordingSession {
public:
    virtual ~CaptureRecordingSession() = default;

    // Answers at once, whatever the disk is doing.
    virtual CaptureSnapshot snapshot() const = 0;
    virtual Task<> pause() = 0;
    virtual Task<> resume() = 0;
    // Ends the capture and gives the saved recording. It gets in while a start or a resume waits, and runs to its
    // end even when the caller is cancelled. A start with the same `intent` that has yet to arrive will do nothing.
    virtual Task<std::optional<LocalRecording>> stop(std::optional<Uuid> intent) = 0;
    // Starts the count of quiet seconds again.
    virtual void resetQuiet() = 0;
};

// The title of a recording that begins at `start`.
std::string captureTitle(Date start);

} // namespace orvane
