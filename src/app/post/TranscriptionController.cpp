#include "app/post/TranscriptionController.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/post/PostFailure.h"
#include "app/post/PostJobRun.h"
#include "app/providers/ProviderSettings.h"
#include "base/Log.h"
#include "core/post/PostTranscriptionError.h"
#include "platform/process/Memory.h"

namespace orvane {

TranscriptionController::TranscriptionController(const AppContext& context, ProviderSettings& providers)
    : context_(context), services_(context.services.network), progress_(context.executor) {
    context.session.addStep(InstallStep::post, [this, &providers] { return install(providers); });
    context.session.addStep(InstallStep::selectionJobs, [this] {
        requestJobs();
        return request_.join();
    });
    connect(&context.browser, &LibraryBrowser::selectionChanged, this, [this] {
        dismissConsent();
        requestJobs();
    });
}

std::optional<Uuid> TranscriptionController::ownerRecordingID() const {
    return busy() ? activeRecordingID_ : job_.transform([](const PostJobSnapshot& job) { return job.recordingID; });
}

bool TranscriptionController::usesModel(XASRModel model) const {
    const auto names = [model](const std::optional<LocalPostModel>& local) { return local && local->model == model; };
    return names(activeLocalModel_) || (sourceLocked() && job_ && names(job_->configuration.fields().localPost));
}

double TranscriptionController::elapsedSeconds() const {
    return toSeconds(context_.executor->clock().now() - startedAt_);
}

Task<> TranscriptionController::install(ProviderSettings& providers) {
    services_.library = context_.session.library();
    services_.providers = providers.store();
    const auto interrupted = co_await attempt(services_.worker.run([this] {
        services_.store = std::make_unique<PostTranscriptionStore>(services_.library, services_.providers);
        return services_.store->recover();
    }));
    ready_ = interrupted.has_value();
    if (!ready_)
        notice_ = isReadOnlyFileSystem(exceptionOf(interrupted.error()))
                      ? std::string(unwritableLibraryNotice)
                      : withLibraryCause("转写任务读取失败，本地音频未修改", exceptionOf(interrupted.error()));
    publish();
    unannouncedInterruptions_ = unwrap(interrupted);
}

void TranscriptionController::requestJobs() {
    const LibraryBrowser& browser = context_.browser;
    if (!ready_ || busy() || asking_ || consent_ || !browser.selectedID() || browser.showDeleted())
        return;
    noticeRecordingID_ = browser.selectedID();
    notice_.reset();
    publish();
    request_.cancel();
    request_ = spawnLogged(context_.executor, loadJobs());
}

Task<> TranscriptionController::loadJobs() {
    auto jobs = co_await services_.worker.run([this, id = *noticeRecordingID_] { return services_.store->jobs(id); });
    co_await checkCancelled();
    showJob(jobs.empty() ? std::nullopt : std::optional(std::move(jobs.front())));
}

void TranscriptionController::showJob(std::optional<PostJobSnapshot> job) {
    if (!job || !job_ || job->id != job_->id)
        managedFailure_.reset();
    job_ = std::move(job);
    pendingJobID_.reset();
    if (job_ && isOneOf(job_->status, PostJobStatus::failed, PostJobStatus::interrupted)) {
        pendingJobID_ = job_->id;
        if (job_->geminiRetryExhausted()) {
            notice_ = outputLimitNotice;
        } else if (job_->failure) {
            // What it said of why, and of a second bill, for as long as it stays failed or interrupted, whatever was
            // looked at meanwhile and after a launch. A job that a quit or a crash stopped keeps no failure.
            notice_ = job_->failure->notice;
        } else if (job_->status == PostJobStatus::interrupted && unannouncedInterruptions_ > 0) {
            --unannouncedInterruptions_;
            notice_ = "转写已中断，未自动重发";
        }
    }
    appendCleanupNotice();
    publish();
}

void TranscriptionController::ask(PostConsentRequest request) {
    if (ready_ && !busy() && !asking_ && (!pendingJobID_ || request.retryJob == pendingJobID_))
        beginAsking(std::move(request), std::nullopt);
}

void TranscriptionController::beginAsking(PostConsentRequest request, std::optional<std::string> fallbackNotice) {
    dismissConsent();
    noticeRecordingID_ = request.recordingID;
    notice_.reset();
    managedFailure_.reset();
    asking_ = true;
    publish();
    request_ = spawnLogged(context_.executor, prepareConsent(std::move(request), std::move(fallbackNotice)));
}

Task<> TranscriptionController::prepareConsent(PostConsentRequest request, std::optional<std::string> fallbackNotice) {
    auto answer = co_await preparePostConsent(services_, std::move(request));
    asking_ = false;
    if (!(co_await currentStopToken()).stop_requested()) {
        notice_ = answer.notice ? answer.notice : fallbackNotice;
        managedFailure_ = answer.managedFailure;
        if (answer.consent && answer.consent->earlierJob())
            answer.consent->earlierMayHaveBilled =
                !job_ || job_->id != *answer.consent->earlierJob() || !job_->failure || !job_->failure->unbilled;
        if (answer.needsConfirmation)
            consent_ = std::move(answer.consent);
        else
            start(std::move(*answer.consent), {});
    }
    release();
}

void TranscriptionController::confirm(const Uuid& consentID, PostChoices choices) {
    if (!consent_ || consent_->id != consentID)
        return;
    start(*std::exchange(consent_, std::nullopt), std::move(choices));
    publish();
}

void TranscriptionController::dismissConsent() {
    request_.cancel();
    consent_.reset();
    publish();
}

void TranscriptionController::start(PostConsent consent, PostChoices choices) {
    if (busy() || asking_ || !canConfirm(context_.activity.facts(), OutboundJob::transcription) ||
        context_.browser.selectedID() != consent.recordingID)
        return;
    startedAt_ = context_.executor->clock().now();
    activeRecordingID_ = noticeRecordingID_ = consent.recordingID;
    activeLocalModel_ = choices.localSelection ? choices.localSelection : consent.localModel();
    if (!pendingJobID_)
        job_.reset();
    cleanupNotice_.reset();
    notice_ = "正在准备音频";
    context_.browser.setTab(DetailTab::transcript);
    task_ = spawnLogged(context_.executor, runJob(std::move(consent), std::move(choices)));
}

// While the job is being cancelled, this leaves the store, the notice and the recording to the cancellation.
Task<> TranscriptionController::runJob(PostConsent consent, PostChoices choices) {
    // Runs after the job's run and its buffers are gone: a long transcript's leave the process hundreds of megabytes
    // larger unless they are given back. Not on this thread, which giving back a large heap would hold up.
    const ScopeExit ended([this] {
        progress_.reset();
        activeLocalModel_.reset();
        returnFreedMemoryInBackground();
    });
    PostJobRun run(services_, progress_, consent, std::move(choices),
                   {.stageReached = [this](std::string stage) { showStage(std::move(stage)); },
                    .jobOpened = [this](const PostJobSnapshot& job) { adoptJob(job); },
                    .chunkCommitted =
                        [this](const PostJobSnapshot& job) {
                            adoptJob(job);
                            context_.browser.requestRefresh();
                        }});
    const auto outcome = co_await attempt(run.run());
    // Only quitting stops the job without the user: it is no failure, and the store keeps the job as a crash would,
    // for the next launch to find interrupted and send nothing unasked.
    const bool quitting = !cancelling_ && (co_await currentStopToken()).stop_requested();
    if (!outcome && !cancelling_ && !quitting) {
        if (isError(exceptionOf(outcome.error()), PostRetryError::rangeChanged)) {
            activeRecordingID_.reset();
            beginAsking({consent.recordingID, consent.earlierJob()}, "可保留的已完成部分有变化，请重新确认发送范围");
            co_return;
        }
        co_await settleFailure(run, outcome.error(), consent);
    }
    if (const auto text = co_await run.cleanupNotice(); text && job_)
        cleanupNotice_ = {job_->id, *text};
    if (cancelling_)
        co_return;
    if (outcome)
        notice_.reset();
    appendCleanupNotice();
    activeRecordingID_.reset();
    release();
}

Task<> TranscriptionController::settleFailure(PostJobRun& run, std::exception_ptr failure, const PostConsent& consent) {
    const bool onDevice = consent.localModel().has_value();
    const std::exception& error = exceptionOf(failure);
    logInfo("post", "transcription stopped: {}", error.what());
    // In the words of the notice, where a request that reached no server counts as nothing sent. A job is known to
    // have cost nothing only while each of its runs has been seen to cost nothing.
    const bool runUnbilled = !mayHaveBilled(error, run.mayHaveBilled()) || refusedBeforeAccepting(error);
    PostJobFailure told{.notice = postJobFailureNotice(error, onDevice, run.mayHaveBilled()),
                        .unbilled = runUnbilled && (!consent.retryJob || !consent.earlierMayHaveBilled)};
    if (const auto job = co_await run.recordFailure(told))
        adoptJob(*job);
    if (cancelling_)
        co_return;
    managedFailure_ = errorCode<ManagedFailure>(error);
    showStage(std::move(told.notice));
}

void TranscriptionController::showStage(std::string stage) {
    if (!cancelling_)
        set(notice_, std::move(stage));
}

void TranscriptionController::adoptJob(const PostJobSnapshot& job) {
    job_ = job;
    pendingJobID_ = jobHasEnded() ? std::nullopt : std::optional(job.id);
    publish();
}

void TranscriptionController::cancel() {
    if (!canCancel())
        return;
    activeRecordingID_ = ownerRecordingID();
    cancelling_ = true;
    notice_ = "正在取消";
    progress_.reset();
    task_.cancel();
    dismissConsent();
    spawnLogged(context_.executor, carryOutCancellation());
}

Task<> TranscriptionController::carryOutCancellation() {
    // Recorded first, since an engine or the deletion of an upload may take a while to end.
    const auto unrecorded = co_await recordCancellation();
    co_await task_.join();
    // A job that was still starting has appeared only now.
    const auto stillUnrecorded = co_await recordCancellation();

    cancelling_ = false;
    if (pendingJobID_) {
        constexpr std::string_view notSaved = "网络处理已停止，取消状态尚未保存；音频与正文保留";
        const auto failure = stillUnrecorded ? stillUnrecorded : unrecorded;
        notice_ = failure ? withLibraryCause(std::string(notSaved), exceptionOf(failure)) : std::string(notSaved);
    } else {
        activeRecordingID_.reset();
        notice_ =
            job_ && job_->status == PostJobStatus::complete ? "转写已完成，正文保留" : "转写已取消，已完成正文保留";
    }
    appendCleanupNotice();
    release();
}

// Clears the pending job once the store has it ended. Whatever kept the store from recording it, if anything did.
Task<std::exception_ptr> TranscriptionController::recordCancellation() {
    if (!pendingJobID_)
        co_return nullptr;
    const Uuid id = *pendingJobID_;
    const auto cancelled = co_await attempt(services_.worker.run([&] { services_.store->cancel(id); }));
    if (cancelled) {
        adoptJob(job_->cancelledSnapshot());
        context_.browser.requestRefresh();
        co_return nullptr;
    }
    if (const auto stored = co_await attempt(services_.worker.run([&] { return services_.store->snapshot(id); })))
        adoptJob(*stored);
    co_return cancelled.error();
}

bool TranscriptionController::jobHasEnded() const {
    return isOneOf(job_->status, PostJobStatus::complete, PostJobStatus::cancelled);
}

void TranscriptionController::appendCleanupNotice() {
    if (cleanupNotice_ && job_ && cleanupNotice_->jobID == job_->id)
        notice_ = (notice_ ? *notice_ + "。" : "") + cleanupNotice_->text;
}

// For the end of whatever held a recording: one that was selected meanwhile gets its turn.
void TranscriptionController::release() {
    publish();
    if (context_.browser.selectedID() != noticeRecordingID_)
        requestJobs();
}

void TranscriptionController::publish() {
    context_.activity.update([this](ActivityFacts& facts) {
        facts.transcriptionBusy = busy();
        facts.transcriptionSending = busy() && !activeLocalModel_;
        facts.transcriptionLocked = sourceLocked();
    });
    notify();
}

} // namespace orvane
