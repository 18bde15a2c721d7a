#pragma once

#include "core/capture/CaptureSnapshot.h"

namespace orvane {

// The phase of one capture. A recorder begins each slow step under the current generation and hands that back with
// the result, so a result that arrives after the capture has moved on is ignored.
// An operation that does not fit the phase, or that fails, changes nothing.
class CaptureStateMachine {
public:
    CaptureStateMachine();

    // The recorder fills in the selection, the route, the remaining minutes and the quiet time.
    const CaptureSnapshot& snapshot() const { return state_; }
    CaptureStatus status() const { return state_.status; }
    const Uuid& generation() const { return state_.generation; }
    std::int64_t frames() const { return state_.frames; }

    // The new generation; nothing while another capture is unsaved.
    std::optional<Uuid> requestStart(Uuid id);
    void reject(CaptureInterruption reason, Uuid generation);
    // Fails with CaptureDomainError::invalidFormat when a resumed input differs from the first.
    void began(const CaptureFormat& format, Uuid generation);
    // Fails with CaptureDomainError::invalidFrames.
    void accept(std::int64_t frames, float level, Uuid generation);
    bool pause();
    std::optional<Uuid> resume();
    // An interrupted capture can only be finalized.
    void interrupt(CaptureInterruption reason, Uuid generation);
    bool finalize();
    void saved(bool partial);
    // Abandons a start or a resume whose input has not begun.
    void cancelRequest();
    // Keeps the session, so that what was recorded can still be saved.
    void failed(CaptureInterruption reason);
    void discardedEmpty();

private:
    bool isAt(CaptureStatus status, Uuid generation) const;
    Uuid enter(CaptureStatus status);

    CaptureSnapshot state_;
};

} // namespace orvane
