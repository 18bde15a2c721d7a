#pragma once

#include "core/live/RealtimeDocument.h"
#include "core/providers/ProviderConfiguration.h"

namespace orvane {

// The counters of a live job as they were just stored, and the revision that this gave it.
struct RealtimeClockProgress {
    Uuid jobID;
    std::int64_t revision = 0;
    std::int64_t acceptedFrames = 0;
    std::int64_t pulledFrames = 0;
    std::int64_t outputFrames = 0;
    std::int64_t sentFrames = 0;

    bool operator==(const RealtimeClockProgress&) const = default;
};

constexpr bool isTerminal(RealtimePhase phase) {
    using enum RealtimePhase;
    return isOneOf(phase, complete, interrupted, cancelled, failed);
}

// Whether a running job may go on in `next`. Ending it is another matter.
bool canAdvance(RealtimePhase phase, RealtimePhase next);

// A live job as it was read. It may hold thousands of sentences: move it where you can.
struct RealtimeJobSnapshot {
    RealtimeOrigin origin;
    ProviderConfiguration configuration;
    RealtimePhase phase = RealtimePhase::registered;
    // Every change of the job or of its sentences adds one.
    std::int64_t revision = 0;
    // The captured frames that the tee took and that the converter read, and the frames at 16 kHz that it made.
    std::int64_t acceptedFrames = 0;
    std::int64_t pulledFrames = 0;
    std::int64_t outputFrames = 0;
    // Its sentences are final and ordered by id. It has no seek map.
    RealtimeDocument document;
    std::optional<CaptureFormat> sourceFormat = std::nullopt;

    Uuid id() const { return origin.jobID; }
    bool terminal() const { return isTerminal(phase); }

    // Both only ever raise the counters, and keep the revision.
    // Nothing for the progress of another job, or when this one has ended.
    std::optional<RealtimeJobSnapshot> advanced(const RealtimeClockProgress& progress) const;
    RealtimeJobSnapshot keepingCounters(const RealtimeJobSnapshot& other) const;
    // As it would look in that phase, for showing an end that has not been stored.
    RealtimeJobSnapshot projected(RealtimePhase shownPhase, std::optional<RealtimeGapReason> gap) const;

    bool operator==(const RealtimeJobSnapshot&) const = default;
};

} // namespace orvane
