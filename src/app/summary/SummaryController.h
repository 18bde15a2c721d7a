#pragma once

#include "app/AppContext.h"
#include "app/Observable.h"
#include "app/summary/SummaryConsent.h"
#include "base/Job.h"
#include "base/Worker.h"
#include "local/summary/SummaryStore.h"
#include "local/summary/SummaryTransport.h"

namespace orvane {

class ProviderSettings;
class RecordingActions;

// Runs summary jobs, one at a time. Nothing is sent before a consent is confirmed, and nothing is sent again unless
// the user asks. While no job holds a transcript it shows the job of the selected recording.
class SummaryController : public Observable {
public:
    SummaryController(const AppContext& context, ProviderSettings& providers, RecordingActions& actions);

    bool ready() const { return ready_; }
    bool busy() const { return busy_; }
    bool asking() const { return asking_; }
    bool cancelling() const { return cancelling_; }
    // Sending has stopped, but the store does not have the job as cancelled. It stays busy until cancel() succeeds.
    bool cancelUnsaved() const { return cancelUnsaved_; }
    // A job that only waits for a retry does not lock its source.
    bool sourceLocked() const;

    const std::optional<SummaryConsent>& consent() const { return consent_; }
    const std::optional<SummaryJob>& job() const { return job_; }
    // The job that runs, or waits to be retried or cancelled.
    std::optional<Uuid> pendingJobID() const;
    const std::optional<Uuid>& ownerRecordingID() const { return ownerRecordingID_; }
    const std::optional<Uuid>& loadedRecordingID() const { return loadedRecordingID_; }
    const std::optional<std::string>& notice() const { return notice_; }
    // Absent when the notice is about no one recording.
    const std::optional<Uuid>& noticeRecordingID() const { return noticeRecordingID_; }
    // Of the whole library, newest first.
    const std::vector<SummaryUnfinishedJob>& unfinished() const { return unfinished_; }

    // Both end in a consent or a notice. SummaryRequests decides whether they may be asked.
    void ask(SummaryConsent::Source source);
    void askRetry();
    // Ends the consent, also when the job may no longer start.
    void confirm();
    void dismissConsent();

    // Both keep the transcript and every finished stage.
    void cancel();
    void cancelUnfinished(const Uuid& jobID);

    // Reads the unfinished jobs again, and those of the selected recording.
    void reload();

private:
    using Preparation = std::function<SummaryConsent(std::stop_token)>;

    Task<> install(ProviderSettings& providers);
    Task<> loadJobs(std::optional<Uuid> recordingID);
    // Recordings that were trashed, erased or restored take their unfinished jobs with them.
    Task<std::optional<std::string>> followRecordingAction();
    void beginAsking(const Uuid& recordingID, Preparation prepare);
    Task<> prepareConsent(Preparation prepare);
    Task<> runJob(SummaryConsent consent);
    Task<> runStages(SummaryRun& run);
    Task<> carryOutCancellation();
    Task<> cancelStoredJob(Uuid jobID);
    void recallFailure();
    void show(const SummaryJob& job);
    void release();
    void publish();

    // Both block.
    SummaryRun openRun(const SummaryConsent& consent, const std::stop_token& stop);
    void runStage(SummaryRun& run, const std::stop_token& stop);

    const AppContext context_;
    const SummaryTransport transport_;
    std::shared_ptr<LocalLibrary> library_;
    std::shared_ptr<ProviderSettingsStore> providers_;
    std::optional<SummaryStore> store_;

    bool ready_ = false;
    bool busy_ = false;
    bool asking_ = false;
    bool cancelling_ = false;
    bool cancelUnsaved_ = false;
    std::optional<SummaryConsent> consent_;
    std::optional<SummaryJob> job_;
    std::optional<Uuid> ownerRecordingID_;
    std::optional<Uuid> loadedRecordingID_;
    std::optional<std::string> notice_;
    std::optional<Uuid> noticeRecordingID_;
    std::vector<SummaryUnfinishedJob> unfinished_;
    // Whether the request of the stage that runs may have reached the provider. The stage's thread sets it while this
    // waits.
    bool stageSent_ = false;

    Job<> loading_;
    Job<> preparing_;
    Job<> task_;
    // For the store's short calls. Whatever checks audio or sends has a thread of its own.
    Worker worker_{"summary"};
};

} // namespace orvane
