#pragma once

#include "core/live/RealtimeDocument.h"
#include "local/library/LocalLibrary.h"
#include "support/base/ManualClock.h"
#include "support/platform/TestAudio.h"

namespace orvane::test {

// A final sentence, timed in seconds. Without a span it has no times.
struct LiveLine {
    std::string text;
    double start = 0;
    double end = 0;
};

// Records `sound` with the real recorder, which leaves the evidence that lets live sentences seek.
LocalRecording recordCapture(const std::shared_ptr<LocalLibrary>& library, const Sound& sound);

// Gives a recording one more live transcript: complete, or interrupted with `gap`. The sentences of a complete one
// seek if the recording came from recordCapture(). One that `skipped` spans, in seconds, is complete with the gap
// `discontinuity`, as a run on this machine that fell behind is.
RealtimeDocument saveLiveTranscript(const LocalLibrary& library, const Uuid& recordingID,
                                    const std::vector<LiveLine>& lines,
                                    std::optional<RealtimeGapReason> gap = std::nullopt,
                                    const std::vector<std::pair<double, double>>& skipped = {});

// Like waitUntil(), but skips the polls and the pacing of a live run on `clock`. Time stands still while the run
// waits for nothing but a deadline, so a slow machine lets none pass.
[[nodiscard]] bool hurryUntil(ManualClock& clock, const std::function<bool()>& condition);

} // namespace orvane::test
