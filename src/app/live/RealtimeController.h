#pragma once

#include "app/AppContext.h"
#include "app/capture/LiveCapture.h"
#include "base/Job.h"
#include "core/live/RealtimeJobSnapshot.h"
#include "local/live/RealtimeCredentialReads.h"
#include "local/live/RealtimeEngineSession.h"

namespace orvane {

class CaptureFlow;
class LiveJobs;
class ProviderSettings;

// What a live session will do, before anything is recorded or sent.
struct RealtimeConsent {
    // Of the capture, and later of its recording.
    Uuid sessionID;
    ProviderConfiguration configuration;
    // Absent for the microphone alone.
    std::optional<SourceCaptureTarget> target;

    bool sendsAudio() const { return orvane::sendsAudio(configuration.fields().realtimeEngine); }
};

// Transcribes a capture while it is recorded, one job at a time. Each final sentence is stored as it arrives, and
// nothing that happens to the job stops the recording. A request that is not possible now is ignored.
class RealtimeController : public LiveCapture {
public:
    // Called on the main thread, so it must not load anything: that is for the session's start().
    using LocalEngine = std::function<RealtimeEnginePtr(const ProviderConfiguration&, const RealtimeOrigin&)>;

    RealtimeController(const AppContext& context, const ProviderSettings& providers, LiveJobs& jobs,
                       CaptureFlow& capture);

    // Without it, transcription on the device is refused.
    void setLocalEngine(LocalEngine engine) { localEngine_ = std::move(engine); }

    // An engine on the device starts at once; the cloud waits for confirm().
    void ask(ProviderConfiguration configuration, std::optional<SourceCaptureTarget> target) override;
    void withdraw() override;
    std::optional<LiveTranscriptionState> state() const override;

    const std::optional<RealtimeConsent>& consent() const { return consent_; }
    void confirm();
    void dismissConsent();

    bool canCancel() const { return busy_ && !cancelling_; }
    // For a quit, once the recording is saved: the job ends within a few seconds, on what its text has by then. A
    // recognizer on this machine skips what it has not heard yet; one that has not ended soon after is cut off.
    void endSoon();
    // Ends the job and keeps its text. It also retries storing an end that could not be stored.
    void cancel();

    // The current job, or the last.
    const std::optional<RealtimeJobSnapshot>& job() const { return job_; }
    // The job of the capture in progress; null when that has none.
    const RealtimeJobSnapshot* liveJob() const;
    // That job once the capture has its session, which is then the job's.
    const RealtimeJobSnapshot* activeJob() const;
    // The sentence that is still being recognised.
    const std::optional<RealtimeSentence>& partial() const { return partial_; }
    // Until the job's end is stored.
    bool busy() const { return busy_; }
    bool sourceLocked() const { return busy_ || consent_; }
    std::string statusLabel() const;
    // The last message. Those that tell of trouble or of an end also go to the window's notice line, since the
    // page of the recording may have gone by then.
    const std::optional<std::string>& notice() const { return notice_; }
    std::optional<std::string> pageNotice() const override;

    // Selects the job's recording, or the capture while there is none yet.
    void returnToOwner();

private:
    class Run;

    Task<> install();
    std::optional<std::string> refusalOf(const ProviderConfiguration& configuration) const;
    Task<> perform(std::shared_ptr<Run> run, Uuid ticket);
    Task<> finishCancelling();
    Task<> endRunSoon(std::weak_ptr<Run> run);
    // Tells, while the run lasts, how much of its saved recording it has still to hear.
    Task<> tellWhatIsUnheard(std::weak_ptr<Run> run);
    std::optional<int> unheardSeconds() const;
    Task<> reloadBinding(Uuid jobID);
    void publish(RealtimeJobSnapshot job);
    void refreshSavedTranscript();
    Task<> reloadSavedTranscript(Uuid recordingID);
    bool jobIsOpen() const { return job_ && !job_->terminal(); }
    void release();
    // A step of the job in hand, for its page alone.
    void say(std::string text);
    // Trouble, which replaces the window's notice.
    void warn(std::string text);
    // An end, which the window's notice line adds to what another feature has just said there.
    void tell(std::string text);
    void announce();

    const AppContext context_;
    const ProviderSettings& providers_;
    LiveJobs& jobs_;
    CaptureFlow& capture_;
    const RealtimeCredentialReads credentialReads_;
    LocalEngine localEngine_;
    std::optional<RealtimeConsent> consent_;
    std::optional<RealtimeJobSnapshot> job_;
    std::optional<RealtimeSentence> partial_;
    std::optional<std::string> notice_;
    bool noticeOnWindow_ = false;
    // What this controller last put on the window's notice line.
    std::optional<std::string> windowNotice_;
    std::shared_ptr<Run> run_;
    Job<> running_;
    Job<> ending_;
    Job<> tellingUnheard_;
    bool ready_ = false;
    bool busy_ = false;
    bool cancelling_ = false;
    // The job has ended, but the store does not know.
    bool unresolvedOwner_ = false;
};

} // namespace orvane
