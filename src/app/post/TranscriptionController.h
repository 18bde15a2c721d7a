#pragma once

#include "app/AppContext.h"
#include "app/post/PostConsentRequest.h"
#include "app/post/PostRecognitionProgress.h"
#include "app/post/PostServices.h"
#include "base/Job.h"

namespace orvane {

class PostJobRun;
class ProviderSettings;

// Transcribes finished recordings, one at a time: ask(), then confirm(), then the job. While nothing holds a recording
// it shows the newest job of the selected one. A job that has failed or was interrupted holds its recording until the
// user retries or cancels it. A request that is not possible now is ignored; views ask through PostRequests.
class TranscriptionController : public Observable {
public:
    TranscriptionController(const AppContext& context, ProviderSettings& providers);

    // The features behind the other two routes call these from their constructors.
    void setLocalModels(LocalPostModels& models) { services_.localModels = &models; }
    void setManagedClient(std::shared_ptr<ManagedClient> client) { services_.managedClient = std::move(client); }
    LocalPostModels* localModels() const { return services_.localModels; }

    // Ends in consent() or in a notice. With an installed on-device model it starts the job at once.
    void ask(PostConsentRequest request);
    const std::optional<PostConsent>& consent() const { return consent_; }
    // Starts the job, or withdraws the consent when it may not start. Ignored unless `consentID` is the current one.
    void confirm(const Uuid& consentID, PostChoices choices = {});
    // Also drops a consent that is still being prepared.
    void dismissConsent();

    // Stops the running or pending job for good. Its finished text stays.
    bool canCancel() const { return unfinished() && !cancelling_; }
    void cancel();

    bool ready() const { return ready_; }
    bool asking() const { return asking_; }
    // A job runs, or its cancellation is not recorded yet.
    bool busy() const { return activeRecordingID_.has_value(); }
    bool cancelling() const { return cancelling_; }
    // A job runs, or the selected recording's job waits for the user. A job that failed or was interrupted waits
    // without holding any other recording: selecting another one shows that one's job instead.
    bool unfinished() const { return busy() || pendingJobID_; }
    bool sourceLocked() const { return unfinished() || asking_; }
    const std::optional<PostJobSnapshot>& job() const { return job_; }
    const std::optional<Uuid>& pendingJobID() const { return pendingJobID_; }
    // The recording of the running job, or else of job().
    std::optional<Uuid> ownerRecordingID() const;
    // Whether the job that runs or is pending needs `model`.
    bool usesModel(XASRModel model) const;

    // The step that the job has come to, or how it ended.
    const std::optional<std::string>& notice() const { return notice_; }
    const std::optional<Uuid>& noticeRecordingID() const { return noticeRecordingID_; }
    const std::optional<ManagedFailure>& managedFailure() const { return managedFailure_; }
    const PostRecognitionProgress& progress() const { return progress_; }
    // Since the last job was started.
    double elapsedSeconds() const;

private:
    struct CleanupNotice {
        Uuid jobID;
        std::string text;
    };

    Task<> install(ProviderSettings& providers);
    void requestJobs();
    Task<> loadJobs();
    void showJob(std::optional<PostJobSnapshot> job);

    void beginAsking(PostConsentRequest request, std::optional<std::string> fallbackNotice);
    Task<> prepareConsent(PostConsentRequest request, std::optional<std::string> fallbackNotice);

    void start(PostConsent consent, PostChoices choices);
    Task<> runJob(PostConsent consent, PostChoices choices);
    Task<> settleFailure(PostJobRun& run, std::exception_ptr failure, const PostConsent& consent);
    void showStage(std::string stage);
    void adoptJob(const PostJobSnapshot& job);

    Task<> carryOutCancellation();
    Task<std::exception_ptr> recordCancellation();
    bool jobHasEnded() const;

    void appendCleanupNotice();
    void release();
    void publish();

    const AppContext context_;
    PostServices services_;
    PostRecognitionProgress progress_;

    bool ready_ = false;
    bool asking_ = false;
    bool cancelling_ = false;
    std::optional<PostConsent> consent_;
    std::optional<PostJobSnapshot> job_;
    std::optional<Uuid> pendingJobID_;
    std::optional<Uuid> activeRecordingID_;
    std::optional<LocalPostModel> activeLocalModel_;
    std::optional<std::string> notice_;
    std::optional<Uuid> noticeRecordingID_;
    std::optional<ManagedFailure> managedFailure_;
    std::optional<CleanupNotice> cleanupNotice_;
    // Jobs that the last launch left running, and that have not been shown since.
    int unannouncedInterruptions_ = 0;
    Instant startedAt_{};

    // Reads jobs or prepares a consent; whatever replaces what is shown cancels it.
    Job<> request_;
    Job<> task_;
};

} // namespace orvane
