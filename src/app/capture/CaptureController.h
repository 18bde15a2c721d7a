#pragma once

#include "app/AppContext.h"
#include "app/Observable.h"
#include "base/Job.h"
#include "core/capture/CaptureSnapshot.h"
#include "local/library/LocalRecording.h"

namespace orvane {

class CaptureInput;
class CaptureLibrary;
class ArchivingRecorder;
class CaptureTee;
class LoginManager;
struct SourceCaptureTarget;

// The one running capture on the main thread: it owns the recorder, publishes its state ten times a second, counts
// down to the quiet stop and keeps the machine awake. No operation fails: what goes wrong shows in the snapshot.
// When to start and what follows a stop are CaptureFlow's.
class CaptureController : public Observable {
    Q_OBJECT

public:
    explicit CaptureController(const AppContext& context);
    ~CaptureController() override;

    const CaptureSnapshot& snapshot() const { return snapshot_; }
    // A start, a pause or a resume is under way.
    bool transitioning() const { return !transition_.isSettled(); }
    bool stopping() const { return stopping_; }
    bool isBusy() const;
    bool canStop() const;

    // Both end when the capture records or has been refused, and do nothing while one is busy.
    // `realtimeTee` may be null.
    Task<> begin(std::shared_ptr<CaptureLibrary> library, Uuid sessionID, std::shared_ptr<CaptureTee> realtimeTee);
    Task<> beginSource(SourceCaptureTarget target, std::shared_ptr<CaptureLibrary> library, Uuid sessionID,
                       std::shared_ptr<CaptureTee> realtimeTee);
    // One that is asked for while a transition is under way, as by clicks that waited for a program which was
    // stopped, acts once that has ended, after those asked for before it. A resume asked for before the pause it
    // follows has stopped the sources takes that pause back.
    Task<> togglePause();
    // After a failed save the capture stays busy, and another stop tries again.
    Task<std::optional<LocalRecording>> stop();

    // It can be turned on only while recording or paused, and ends with that capture.
    bool continuesAfterClose() const;
    void setContinuesAfterClose(bool continues);

    // In seconds; without one, quiet never stops a capture.
    void setQuietLimit(std::optional<double> limit) { set(quietLimit_, limit); }
    // Present while the countdown runs.
    std::optional<std::string> quietNotice() const;
    // Starts the countdown again. Speech that a transcriber hears counts too.
    void keepRecording();

Q_SIGNALS:
    // At once, for each new snapshot.
    void published(const orvane::CaptureSnapshot& previous);
    // Once for each countdown.
    void quietReminder();
    // At each poll, until the capture is stopped.
    void quietLimitReached();

private:
    template <class Recorder>
    Task<> start(std::shared_ptr<Recorder> recorder, std::shared_ptr<CaptureInput> input, Uuid sessionID);
    ScopeExit beginTransition();
    bool isPauseTakenBack();
    bool isUnsaved() const;
    void publish(CaptureSnapshot snapshot);
    void announce();
    Task<> poll();
    bool isBacklogged() const;
    std::optional<double> quietRemaining() const;
    void watchQuiet();

    const AppContext context_;
    const std::unique_ptr<LoginManager> loginManager_;
    CaptureSnapshot snapshot_;
    std::shared_ptr<ArchivingRecorder> recorder_;
    std::shared_ptr<CaptureInput> input_;
    // Names the start, so that a stop which overtakes it cancels it.
    Uuid intent_;
    Future<> transition_;
    // Settles once the toggles asked for so far have acted.
    Future<> toggled_;
    // The toggles asked for that have not yet ended, and whether the next to act is a resume that took back the pause
    // before it.
    int askedToggles_ = 0;
    bool pauseTakenBack_ = false;
    bool stopping_ = false;
    Job<> polling_;
    ScopeExit awake_;
    std::optional<Uuid> backgroundSession_;
    std::optional<double> quietLimit_;
    bool remindedQuiet_ = false;
};

} // namespace orvane
