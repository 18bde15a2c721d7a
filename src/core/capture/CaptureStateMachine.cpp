/*
 * Moves a capture through its phases and ignores results that come too late. enter() draws a new
 * generation, and isAt() compares a caller's against it. began() changes the status without a new
 * one, so the generation from requestStart() or resume() also serves accept() and interrupt()
 * until the next phase is entered.
 */
#include "core/capture/CaptureStateMachine.h"

#include "base/Error.h"
#include "base/Numbers.h"

namespace orvane {

using enum CaptureStatus;

CaptureStateMachine::CaptureStateMachine() {
    enter(idle);
}

std::optional<Uuid> CaptureStateMachine::requestStart(Uuid id) {
    // An error without a session is a rejected start and may be retried; one with a session still
    // awaits finalize().
    if (!isOneOf(status(), idle, CaptureStatus::saved, savedPartial) && !(status() == error && !state_.sessionID))
        return std::nullopt;
    state_ = {.sessionID = id};
    return enter(requesting);
}

void CaptureStateMachine::reject(CaptureInterruption reason, Uuid generation) {
    if (!isAt(requesting, generation))
        return;
    state_.sessionID.reset();
    failed(reason);
}

void CaptureStateMachine::began(const CaptureFormat& format, Uuid generation) {
    if (!isAt(requesting, generation))
        return;
    // On a first start no format is stored, so the new one is compared with itself and passes.
    require(state_.format.value_or(format) == format, CaptureDomainError::invalidFormat);
    state_.format = format;
    state_.status = recording;
}

void CaptureStateMachine::accept(std::int64_t frames, float level, Uuid generation) {
    if (!isAt(recording, generation))
        return;
    const auto total = checkedAdd(state_.frames, frames);
    // Checked before anything is assigned, so a refused packet leaves the count and the meter
    // alone. A NaN level fails too.
    require(frames >= 1 && total && level >= 0 && level <= 1, CaptureDomainError::invalidFrames);
    state_.frames = *total;
    state_.level = level;
}

bool CaptureStateMachine::pause() {
    if (status() != recording)
        return false;
    enter(paused);
    return true;
}

std::optional<Uuid> CaptureStateMachine::resume() {
    // Frames and format are kept, and began() must confirm the input before recording goes on.
    return status() == paused ? std::optional(enter(requesting)) : std::nullopt;
}

void CaptureStateMachine::interrupt(CaptureInterruption reason, Uuid generation) {
    if (!isAt(recording, generation))
        return;
    state_.interruption = reason;
    enter(interrupted);
}

bool CaptureStateMachine::finalize() {
    if (!isOneOf(status(), recording, paused, interrupted) && !(status() == error && state_.sessionID))
        return false;
    enter(finalizing);
    return true;
}

void CaptureStateMachine::saved(bool partial) {
    if (status() != finalizing)
        return;
    state_.status = partial ? savedPartial : CaptureStatus::saved;
    // A partial save keeps the reason for the interruption.
    if (!partial)
        state_.interruption.reset();
}

void CaptureStateMachine::cancelRequest() {
    if (status() != requesting)
        return;
    // Only began() stores a format, so without one this is a first start with nothing recorded,
    // and the session is dropped. A cancelled resume becomes interrupted instead, which finalize()
    // accepts.
    if (!state_.format)
        return reject(CaptureInterruption::cancelled, generation());
    state_.interruption = CaptureInterruption::cancelled;
    enter(interrupted);
}

// Applies in any phase, and the new generation makes results still under way stale.
void CaptureStateMachine::failed(CaptureInterruption reason) {
    state_.interruption = reason;
    enter(error);
}

void CaptureStateMachine::discardedEmpty() {
    if (status() != finalizing || state_.frames != 0)
        return;
    state_ = {};
    enter(idle);
}

bool CaptureStateMachine::isAt(CaptureStatus status, Uuid generation) const {
    return state_.status == status && state_.generation == generation;
}

Uuid CaptureStateMachine::enter(CaptureStatus status) {
    state_.status = status;
    state_.level = 0;
    return state_.generation = Uuid::random();
}

} // namespace orvane
