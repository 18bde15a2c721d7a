/*
 * Holds the rules by which a live job moves between phases and its counters grow. Changes are made
 * to a copy, so the snapshot itself stays as it was read.
 */
#include "core/live/RealtimeJobSnapshot.h"

namespace orvane {

namespace {

// Progress that arrives late cannot lower a counter: 3200 accepted frames stay 3200 when 1600 are
// reported.
RealtimeJobSnapshot raised(RealtimeJobSnapshot job, const RealtimeClockProgress& progress) {
    job.acceptedFrames = std::max(job.acceptedFrames, progress.acceptedFrames);
    job.pulledFrames = std::max(job.pulledFrames, progress.pulledFrames);
    job.outputFrames = std::max(job.outputFrames, progress.outputFrames);
    job.document.sentFrames = std::max(job.document.sentFrames, progress.sentFrames);
    return job;
}

} // namespace

// Repeating a phase is allowed for those listed. Nothing leads back to registered, and terminal
// phases are refused too.
bool canAdvance(RealtimePhase phase, RealtimePhase next) {
    using enum RealtimePhase;
    switch (next) {
    case connecting:
        return isOneOf(phase, registered, connecting);
    case awaitingStart:
        return isOneOf(phase, connecting, awaitingStart);
    case streaming:
        return isOneOf(phase, awaitingStart, streaming, paused);
    case paused:
        return isOneOf(phase, streaming, paused);
    case finishing:
        return isOneOf(phase, streaming, paused, finishing);
    default:
        return false;
    }
}

std::optional<RealtimeJobSnapshot> RealtimeJobSnapshot::advanced(const RealtimeClockProgress& progress) const {
    if (progress.jobID != id() || terminal())
        return std::nullopt;
    return raised(*this, progress);
}

RealtimeJobSnapshot RealtimeJobSnapshot::keepingCounters(const RealtimeJobSnapshot& other) const {
    if (other.id() != id())
        return *this;
    // The values follow the field order of RealtimeClockProgress; raised() ignores the revision.
    return raised(*this, {other.id(), other.revision, other.acceptedFrames, other.pulledFrames, other.outputFrames,
                          other.document.sentFrames});
}

RealtimeJobSnapshot RealtimeJobSnapshot::projected(RealtimePhase shownPhase,
                                                   std::optional<RealtimeGapReason> gap) const {
    auto job = *this;
    job.phase = shownPhase;
    // Replaces the stored gap even when `gap` is empty.
    job.document.gap = gap;
    job.document.seekMap.reset();
    return job;
}

} // namespace orvane
