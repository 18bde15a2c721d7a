#pragma once

#include "core/live/RealtimeDocument.h"

namespace orvane {

// What the audio path of a live run does with audio that it has no room for: end the stream, or drop it and go on
// with what follows, as a source gap. A recognizer on this machine that has fallen behind, or was held up, so starts
// again on the newest audio.
enum class RealtimeBacklog { ends, skips };

// The captured audio on its way to a live engine, before conversion.
struct RealtimeInputSnapshot {
    // Absent until the capture has begun.
    std::optional<CaptureFormat> format;
    std::int64_t acceptedSourceFrames = 0;
    std::int64_t queuedSourceFrames = 0;
    std::size_t queuedPackets = 0;
    bool paused = false;
    bool ended = false;
    std::optional<RealtimeGapReason> gap;
};

// The same audio after conversion. All of it has been delivered when it has ended without a gap and none is queued.
struct RealtimeOutputSnapshot {
    // At 16 kHz, whether delivered or queued.
    std::int64_t convertedFrames = 0;
    // The captured frames that went into them.
    std::int64_t sourceFrames = 0;
    std::int64_t queuedFrames = 0;
    // Skipping audio that the engine could not keep up with, until it has caught up or the input has ended.
    bool behind = false;
    bool ended = false;
    std::optional<RealtimeGapReason> gap;
    // Only after a clean end.
    std::optional<RealtimeConversionEvidence> conversionEvidence;

    bool isDelivered() const { return ended && !gap && queuedFrames == 0; }
};

// Adds a stretch that does not overlap those in `spans`, keeping them in order, joining those that touch, and, beyond
// the most that a stream keeps, joining the two closest where less than a second lies between them, or else
// forgetting the shortest.
void addSkippedSpan(std::vector<RealtimeSkippedSpan>& spans, RealtimeSkippedSpan span);

// The seal of a run whose engine has finished; nothing unless every captured frame was converted and sent, or counted
// in `skipped`. A stream that skipped, or whose source had a gap, is sealed with the gap `discontinuity`.
std::optional<RealtimeStreamSeal> completedStreamSeal(const RealtimeOrigin& origin, const RealtimeInputSnapshot& input,
                                                      const RealtimeOutputSnapshot& output, std::int64_t sentFrames,
                                                      bool sourceGap = false,
                                                      std::vector<RealtimeSkippedSpan> skipped = {});

} // namespace orvane
