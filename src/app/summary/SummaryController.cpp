/*
 * Carries a summary job from the user's question through its stages to a stored result, and keeps
 * the flags that tell other parts of the app whether a transcript is held. A question first
 * becomes a consent, and confirming moves that consent into a run, which claims, sends and commits
 * one stage after another. Cancelling stops and joins the run before it writes to the store.
 * Blocking work goes to the worker or to threads of its own, and the coroutines around it update
 * the members afterwards. Whatever ends a hold on the transcript goes through release(), which
 * publishes the flags and loads the selected recording's job.
 */
#include "app/summary/SummaryController.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/library/LibraryItem.h"
#include "app/library/RecordingActions.h"
#include "app/providers/ProviderSettings.h"
#include "app/summary/SummaryFailure.h"
#include "base/Log.h"
#include "core/providers/ProviderEndpoints.h"
#include "core/summary/SummaryProtocol.h"
#include "local/providers/ProviderSettingsStore.h"
#include "local/summary/SummarySources.h"

namespace orvane {
namespace {

constexpr const char* savedNotice = "纪要已保存";
constexpr const char* nothingNotice = "这段转写中没有可整理成纪要的内容";
constexpr const char* cancelledNotice = "纪要已取消，原资料与已完成阶段保留";

} // namespace

SummaryController::SummaryController(const AppContext& context, ProviderSettings& providers, RecordingActions& actions)
    : context_(context), transport_(context.services.network) {
    actions.addFollowUp([this](RecordingActions::Action) { return followRecordingAction(); });
    context.session.addStep(InstallStep::summary, [this, &providers] { return install(providers); });
    // reload() replaces loading_, so the join waits for the read that was just started.
    context.session.addStep(InstallStep::selectionJobs, [this] {
        reload();
        return loading_.join();
    });
    // Dismissing ends in release() and so in reload(): a new selection loads its own jobs through
    // this connection too, not just through a refresh.
    connect(&context.browser, &LibraryBrowser::selectionChanged, this, [this] { dismissConsent(); });
    connect(&context.browser, &LibraryBrowser::refreshed, this, [this] { reload(); });
}

bool SummaryController::sourceLocked() const {
    // The last test matters when a run has ended but its failure could not be stored. job_ then
    // still says running while busy_ is false, and the lock stays until cancel() settles the job.
    return busy_ || asking_ || cancelling_ || consent_ || (job_ && job_->status == SummaryJobStatus::running);
}

std::optional<Uuid> SummaryController::pendingJobID() const {
    return job_ && !job_->terminal() ? std::optional(job_->id) : std::nullopt;
}

Task<> SummaryController::install(ProviderSettings& providers) {
    library_ = context_.session.library();
    providers_ = providers.store();
    store_.emplace(library_, *providers_);
    const auto interrupted = co_await attempt(worker_.run([this] { return store_->recover(); }));
    ready_ = interrupted.has_value();
    if (!ready_)
        notice_ = withLibraryCause("纪要任务读取失败，原资料保留", exceptionOf(interrupted.error()));
    else if (*interrupted > 0)
        notice_ = "纪要任务已中断，未自动重发";
    // Goes out before unwrap(), which hands the error on to the install step, so that listeners
    // see the notice and ready_ either way.
    publish();
    unwrap(interrupted);
}

void SummaryController::reload() {
    if (!ready_)
        return;
    const auto& selected = context_.browser.selectedID();
    // SummaryRequests compares this with the selection. Clearing it keeps a new summary from being
    // offered until the jobs of the new selection are known.
    if (loadedRecordingID_ != selected)
        loadedRecordingID_.reset();
    // A notice about another recording would mislead here. One that belongs to no recording stays,
    // and so does one of a job that still holds its transcript.
    if (!sourceLocked() && selected && noticeRecordingID_ && noticeRecordingID_ != selected) {
        notice_.reset();
        noticeRecordingID_.reset();
    }
    notify();
    // The earlier read may be for another selection; its cancellation checks keep it from
    // overwriting the result of this one.
    loading_.cancel();
    loading_ = spawnLogged(context_.executor, loadJobs(selected));
}

Task<> SummaryController::loadJobs(std::optional<Uuid> recordingID) {
    co_await checkCancelled();
    // When this read fails, the previous list stays. It runs before the lock test because it
    // covers the whole library, whatever job_ shows.
    if (const auto list = co_await attempt(worker_.run([this] { return store_->unfinishedJobs(); })))
        set(unfinished_, *list);
    if (!recordingID || sourceLocked())
        co_return;
    const auto jobs = co_await worker_.run([&] { return store_->jobs(*recordingID); });
    // The selection may have moved and a job may have begun during the wait, so both conditions
    // are tested again before job_ is replaced.
    co_await checkCancelled();
    if (sourceLocked())
        co_return;

    // A job that waits for a retry goes before the front one. With a complete job in front and a
    // resumable one behind it, the resumable one is shown, since it blocks a new summary until it
    // is retried or cancelled.
    const auto retained = std::ranges::find_if(jobs, &SummaryJob::resumable);
    job_.reset();
    // One that still runs is another process's.
    if (retained != jobs.end())
        job_ = *retained;
    else if (!jobs.empty() && jobs.front().terminal())
        job_ = jobs.front();
    ownerRecordingID_ = job_ ? recordingID : std::nullopt;
    // Set also when no job was found: it means that the jobs were read, not that there is one.
    loadedRecordingID_ = recordingID;
    recallFailure();
    publish();
}

Task<std::optional<std::string>> SummaryController::followRecordingAction() {
    reload();
    co_await loading_.join();
    co_return std::nullopt;
}

void SummaryController::ask(SummaryConsent::Source source) {
    // The source is captured by value because the preparation runs on another thread after ask()
    // has returned.
    beginAsking(source.seen.recordingID, [this, source](std::stop_token stop) {
        return SummaryConsent::forNewJob(source, *library_, *store_, *providers_, stop);
    });
}

void SummaryController::askRetry() {
    if (const auto id = pendingJobID())
        beginAsking(job_->manifest.recordingID, [this, id](std::stop_token stop) {
            return SummaryConsent::forRetry(*id, *store_, *providers_, stop);
        });
}

void SummaryController::beginAsking(const Uuid& recordingID, Preparation prepare) {
    // A consent that is already shown is no obstacle: the new question replaces it.
    if (!ready_ || busy_ || asking_ || cancelling_)
        return;
    asking_ = true;
    consent_.reset();
    noticeRecordingID_ = recordingID;
    notice_.reset();
    publish();
    preparing_ = spawnLogged(context_.executor, prepareConsent(std::move(prepare)));
}

Task<> SummaryController::prepareConsent(Preparation prepare) {
    auto prepared = co_await attempt(runOnOwnThread(std::move(prepare)));
    // Cleared before the stop test, so that a dismissed preparation gives up its lock as well.
    // Such a preparation leaves neither a consent nor a notice.
    asking_ = false;
    if (!(co_await currentStopToken()).stop_requested()) {
        if (prepared)
            consent_ = std::move(*prepared);
        else
            notice_ = summaryFailureLabel(exceptionOf(prepared.error()));
    }
    release();
}

// If a preparation is still under way, asking_ stays set until prepareConsent() gets past its
// wait. The reload started here then leaves job_ alone, and the release() at the end of
// prepareConsent() makes up for it.
void SummaryController::dismissConsent() {
    preparing_.cancel();
    consent_.reset();
    release();
}

void SummaryController::confirm() {
    // The activity and the selection may have changed while the consent was shown, so both are
    // tested again at the moment of confirming.
    if (!consent_ || !canConfirm(context_.activity.facts(), OutboundJob::summary) ||
        context_.browser.selectedID() != consent_->manifest.recordingID)
        return dismissConsent();
    // Set before the consent is moved out below, so that the source is locked without a gap
    // between the two.
    busy_ = true;
    ownerRecordingID_ = noticeRecordingID_ = consent_->manifest.recordingID;
    notice_ = "正在准备纪要";
    // An old job must not pass for the new one: with job_ empty, a cancellation before the first
    // stage finds nothing to cancel in the store. A retry keeps its job, which is already stored.
    if (!consent_->retry)
        job_.reset();
    task_ = spawnLogged(context_.executor, runJob(*std::exchange(consent_, std::nullopt)));
    publish();
}

SummaryRun SummaryController::openRun(const SummaryConsent& consent, const std::stop_token& stop) {
    SummarySources::verify(*library_, consent.manifest, stop);
    // Applies to a retry too, although that runs with its own configuration. If the consent saw
    // revision 4 and the settings are now at 5, the job ends here, before anything is sent.
    require(providers_->snapshot().configurations.at(ProviderPurpose::summary).revision() == consent.currentRevision,
            SummaryError::conflict);
    throwIfCancelled(stop);
    if (consent.retry)
        return store_->resume(*consent.retry, stop);
    // The settings can still change between the snapshot above and this lease, so the leased
    // configuration itself is compared with the one that was confirmed.
    auto lease = providers_->lease(ProviderPurpose::summary);
    require(lease.configuration() == consent.configuration, SummaryError::conflict);
    return store_->start(consent.manifest, std::move(lease), stop);
}

void SummaryController::runStage(SummaryRun& run, const std::stop_token& stop) {
    throwIfCancelled(stop);
    const auto stage = run.claim(stop);
    // Without a stage there is nothing to send; runStages() then looks at the job's status to
    // decide whether to go on.
    if (!stage)
        return;
    const SummaryJob& job = run.job();
    const ProviderFields& fields = run.lease().configuration().fields();
    const auto destination = endpoints::summary(fields);
    const auto request = SummaryProtocol::request(fields, *stage, job.manifest, job.results,
                                                  providers_->read(run.lease(), destination, stop), job.promptVersion);
    throwIfCancelled(stop);
    // Set before the call, because an exception from send() does not tell whether the request
    // arrived. Failures up to here, such as one in reading the key, count as unsent.
    stageSent_ = true;
    const auto reply = transport_.send(request, destination, stop);
    // A reply that comes in after a stop is dropped and its stage stays uncommitted.
    throwIfCancelled(stop);
    // Decoding comes first, so an answer that it rejects by throwing never reaches the store as a
    // finished stage.
    run.commit(
        SummaryProtocol::decode(reply, *stage, job.manifest, job.results, fields.effectiveSummaryOutputTokens()));
}

Task<> SummaryController::runStages(SummaryRun& run) {
    // show() runs before the first test and after each stage, so job_ is current when the notice
    // reads it: 2 results in a graph of 5 give "2 / 5".
    for (show(run.job()); run.job().status == SummaryJobStatus::running; show(run.job())) {
        if (!cancelling_)
            notice_ = fmt::format("正在总结 · 已完成 {} / {} 阶段", job_->results.size(), job_->graph.size());
        // Reset for each stage, so that a failure before the third request does not warn of a bill
        // because the second was sent.
        stageSent_ = false;
        co_await runOnOwnThread([&](std::stop_token stop) { runStage(run, stop); });
    }
    // Reached when the loop ends without an exception; the browser then reads the recording again,
    // with whatever summary is stored.
    context_.browser.requestRefresh();
}

// While the job is being cancelled, this leaves the store, the notice and `busy_` to the cancellation.
Task<> SummaryController::runJob(SummaryConsent consent) {
    stageSent_ = false;
    auto run = co_await attempt(runOnOwnThread([&](std::stop_token stop) { return openRun(consent, stop); }));
    Outcome<> outcome;
    if (run)
        outcome = co_await attempt(runStages(*run));
    else
        outcome = std::unexpected(run.error());
    // Only quitting stops the job without the user: it is no failure, and the store keeps the job running as a kill
    // would, for the next launch to find interrupted and send nothing unasked.
    const bool quitting = !cancelling_ && (co_await currentStopToken()).stop_requested();
    const auto failure =
        outcome ? std::nullopt
                : std::optional<SummaryJobFailure>({summaryJobFailureNotice(exceptionOf(outcome.error()), stageSent_)});
    // Without a run there is no job to mark. If storing the failure itself fails, the job is not
    // shown again and job_ keeps its running status.
    if (run && failure && !cancelling_ && !quitting && co_await attempt(worker_.run([&] { run->fail(*failure); })))
        show(run->job());
    if (cancelling_ || quitting)
        co_return;

    if (failure) {
        logInfo("summary", "summary stopped: {}", exceptionOf(outcome.error()).what());
        notice_ = failure->notice;
    } else if (run->foundNothing()) {
        // An earlier summary of the recording is still the one shown.
        const auto item = context_.browser.selectedItem();
        // The selection may have moved on during the run, so the stored summary counts just when
        // it belongs to this job's recording.
        const bool kept = item && item->id() == run->job().manifest.recordingID && item->storedSummary;
        notice_ = kept ? std::string(nothingNotice) + "，原纪要保留" : nothingNotice;
    } else {
        notice_ = savedNotice;
    }
    busy_ = false;
    release();
}

void SummaryController::cancel() {
    // Also open to a job that merely waits for a retry, and to a second attempt after a
    // cancellation that was not stored, since that job is still pending.
    if (cancelling_ || (!busy_ && !pendingJobID()))
        return;
    // cancelling_ has to be set before the task is stopped: runJob() reads it to tell a
    // cancellation by the user from quitting.
    busy_ = cancelling_ = true;
    cancelUnsaved_ = false;
    noticeRecordingID_ = ownerRecordingID_;
    notice_ = "正在取消纪要";
    task_.cancel();
    dismissConsent();
    spawnLogged(context_.executor, carryOutCancellation());
}

Task<> SummaryController::carryOutCancellation() {
    // The run holds the job's lock until it ends, and a job that was still starting appears only then.
    co_await task_.join();
    std::optional<std::string> unsavedCause;
    if (const auto id = pendingJobID()) {
        auto stored = co_await attempt(worker_.run([&] { return store_->cancel(*id); }));
        if (!stored) {
            unsavedCause = libraryCauseTextOf(exceptionOf(stored.error()));
            // The failed write does not tell where the job stands, so its state is read back. It
            // may have ended in the meantime.
            stored = co_await attempt(worker_.run([&] { return store_->snapshot(*id); }));
        }
        if (stored)
            job_ = std::move(*stored);
    }
    cancelling_ = false;
    // If the job is still pending, busy_ stays set: the transcript remains locked and cancel() can
    // be called again.
    busy_ = cancelUnsaved_ = pendingJobID().has_value();
    if (cancelUnsaved_)
        notice_ = withCauseSentence("外发已停止，取消状态尚未保存；请重试取消", unsavedCause);
    else
        notice_ = job_ && job_->status == SummaryJobStatus::complete ? savedNotice : cancelledNotice;
    release();
}

void SummaryController::cancelUnfinished(const Uuid& jobID) {
    // The list shown may be older than the one held here, so an id that is no longer in it is
    // ignored.
    if (sourceLocked() || std::ranges::count(unfinished_, jobID, &SummaryUnfinishedJob::id) == 0)
        return;
    cancelling_ = true;
    publish();
    spawnLogged(context_.executor, cancelStoredJob(jobID));
}

Task<> SummaryController::cancelStoredJob(Uuid jobID) {
    const auto stored = co_await attempt(worker_.run([&] { return store_->cancel(jobID); }));
    if (stored && pendingJobID() == jobID)
        job_ = *stored;
    // On failure the notice belongs to no recording, and reload() therefore keeps it when the
    // selection changes.
    noticeRecordingID_ = stored ? std::optional(stored->manifest.recordingID) : std::nullopt;
    notice_ = stored ? std::string(cancelledNotice)
                     : withCauseSentence("纪要取消未保存，请稍后重试", libraryCauseTextOf(exceptionOf(stored.error())));
    cancelling_ = false;
    release();
}

// A job that waits for a retry keeps saying why it stopped, also after another recording was shown meanwhile and
// after a launch.
void SummaryController::recallFailure() {
    // A notice that is already there is newer than the stored failure and is not replaced.
    if (notice_ || !job_ || !job_->resumable() || !job_->failure)
        return;
    notice_ = job_->failure->notice;
    noticeRecordingID_ = job_->manifest.recordingID;
}

void SummaryController::show(const SummaryJob& job) {
    job_ = job;
    publish();
}

// For the end of whatever held a transcript: a recording that was selected meanwhile gets its turn.
void SummaryController::release() {
    publish();
    reload();
}

void SummaryController::publish() {
    // The facts are updated before notify(), so that an observer who asks for both sees them
    // agree.
    context_.activity.update([this](ActivityFacts& facts) {
        facts.summaryBusy = busy_;
        facts.summaryAsking = asking_;
        facts.summaryCancelUnsaved = cancelUnsaved_;
        facts.summaryLocked = sourceLocked();
    });
    notify();
}

} // namespace orvane
