#pragma once

#include "core/capture/PreparedSourceCapture.h"
#include "local/capture/CaptureLibrary.h"

namespace orvane {

ORVANE_ENUM(SourceCommitFault, afterSourceMove, afterPrimaryMove, beforeTransaction, afterTransaction);

// Moves the tracks of `prepared` into the library and makes them one recording. However often it is called or
// interrupted, it ends with that one recording. The caller holds the capture's lock. Fails with
// Error<SourceCaptureError> for tracks that do not fit the timeline or the kind, with unsafePath for a file that is
// not the capture's, and with changedAudio for one that is not as prepared.
LocalRecording commitSourceCapture(const CaptureLibrary& library, const PreparedSourceCapture& prepared,
                                   CaptureSaveKind kind, const std::stop_token& stop = {});

} // namespace orvane
