#pragma once

#include "app/live/RealtimeController.h"
#include "local/live/RealtimeNetworkSession.h"
#include "local/providers/CredentialLease.h"

namespace orvane {

// One live job from the consent to its stored end: it registers the job, starts the capture, runs the engine and
// writes what happens into the controller. Main thread only.
class RealtimeController::Run : public std::enable_shared_from_this<Run> {
public:
    Run(RealtimeController& controller, RealtimeConsent consent);

    // Never fails. Afterwards the controller's job has ended, unless the store refused to end it.
    Task<> perform(Uuid ticket);
    // No more audio leaves from now on.
    void interrupt();
    // The recognizer on this machine hears nothing more of the recording, and what it never heard is skipped, as a
    // backlog is: the run then ends on what it has. A service's stream cannot skip, and goes on.
    void skipTheRest();
    // Ends the run now, as a break in its audio: what it has is kept, and it is interrupted, not cancelled. The
    // caller cancels the job that performs it.
    void cut();

    bool isReconnecting() const { return reconnecting_; }
    bool hasSourceGap() const { return tee_->hasSourceGap(); }
    bool hasRecentSourceGap() const { return tee_->hasRecentSourceGap(); }
    bool isBehind() const { return pump_->snapshot().behind; }
    // How much of the recording the engine has still to hear: what waits for it, converted or not.
    double unheardSeconds() const;
    // Whether the recording has handed over all of its audio.
    bool inputEnded() const { return tee_->snapshot().ended; }

private:
    Task<> transcribe(Uuid ticket);
    Task<> registerJob();
    Task<std::optional<std::string>> startCapture(Uuid ticket);
    Task<RealtimeEnginePtr> makeCloudEngine(Instant deadline);
    RealtimeCallbacks callbacks();
    Task<> complete(std::optional<RealtimeStreamSeal> seal);
    Task<> settle(std::exception_ptr failure);

    Task<> started();
    Task<> heard(RealtimeSentence sentence);
    Task<> sent(std::int64_t frames);
    Task<> paused(bool isPaused);
    void sayStreaming();
    Task<> finishing();
    void linkChanged(bool connected);

    Task<> enter(RealtimePhase phase);
    Task<> storeProgress();
    // Publishes the snapshot that `change(store)` gives.
    template <class Change>
    Task<> write(Change change);
    void checkOpen() const;

    RealtimeController& controller_;
    const RealtimeConsent consent_;
    const std::shared_ptr<RealtimeCaptureTee> tee_;
    const std::shared_ptr<RealtimeAudioPump> pump_;
    std::optional<CredentialLease> lease_;
    RealtimeOrigin origin_;
    std::int64_t sentFrames_ = 0;
    bool reconnecting_ = false;
    // Whether the engine's reports still count.
    bool open_ = true;
    bool cut_ = false;
};

} // namespace orvane
