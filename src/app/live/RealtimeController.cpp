/*
 * Takes a live transcription from the question to the user to the release of its run. ask() keeps
 * a consent, confirm() turns it into a Run and a launch of the capture, and perform() waits for
 * that run before release() clears what they share. Jobs read from the store enter through
 * publish(), and announce() copies the flags into the activity facts. A cancel works beside
 * perform(): while cancelling_ is set, finishCancelling() does the release. busy_ outlasts the run
 * for as long as the job's end is not stored.
 */
#include "app/live/RealtimeController.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/QuitGate.h"
#include "app/capture/CaptureFlow.h"
#include "app/live/LiveJobs.h"
#include "app/live/RealtimeRun.h"
#include "app/live/RealtimeTexts.h"
#include "base/Log.h"
#include "core/providers/ProviderEndpoints.h"
#include "local/live/RealtimeDocuments.h"
#include "local/live/RealtimeTranscriptionStore.h"

#include <cmath>

namespace orvane {
namespace {

// What a quit gives the live text of a saved recording to end by itself, and then to end on what it has heard.
constexpr Duration endingGrace = 2s;
// How often the window learns how much of a saved recording its live text has still to hear.
constexpr Duration unheardInterval = 1s;

bool isListed(const LibraryBrowser& browser, Uuid recordingID) {
    return std::ranges::any_of(browser.items(), [&](const auto& item) { return item->id() == recordingID; });
}

} // namespace

RealtimeController::RealtimeController(const AppContext& context, const ProviderSettings& providers, LiveJobs& jobs,
                                       CaptureFlow& capture)
    : context_(context), providers_(providers), jobs_(jobs), capture_(capture) {
    // Until this step has run, ready_ is false and ask() ignores every request.
    context.session.addStep(InstallStep::live, [this] { return install(); });
    capture.setLiveCapture(*this);
    context.quitGate.setStop(QuitWork::live, [this] { endSoon(); });
    // Closing the window takes back an unanswered question, but leaves a job that already runs
    // alone.
    connect(&context.quitGate, &QuitGate::mainWindowClosed, this, [this] {
        if (consent_)
            dismissConsent();
    });
    // The signal comes for any saved recording, so one that is not the capture of the job in hand
    // is passed over.
    connect(&capture, &CaptureFlow::saved, this, [this](const LocalRecording& recording) {
        if (!job_ || job_->origin.captureSessionID != recording.id)
            return;
        spawnLogged(context_.executor, reloadBinding(job_->id()));
        // The run may have ended before the save, and then nothing is left to hear. A loop that is
        // still telling is not started twice.
        if (run_ && !tellingUnheard_.isRunning())
            tellingUnheard_ = spawnLogged(context_.executor, tellWhatIsUnheard(run_));
    });
    connect(&context.browser, &LibraryBrowser::refreshed, this, [this] { refreshSavedTranscript(); });
}

Task<> RealtimeController::install() {
    // Without a value the recovery itself failed, and live transcription stays off. A count of 0
    // means that nothing was cut short, so nothing is said.
    ready_ = jobs_.recovered().has_value();
    // What was said of recovered audio stays.
    if (!ready_)
        tell(withLibraryCause("实时任务读取失败，本地录音可保留", exceptionOf(jobs_.recoveryFailure())));
    else if (*jobs_.recovered() > 0)
        tell("实时转写已中断，确认正文保留");
    announce();
    co_return;
}

void RealtimeController::ask(ProviderConfiguration configuration, std::optional<SourceCaptureTarget> target) {
    if (!ready_ || sourceLocked() || configuration.fields().mode != TranscriptionMode::realtime)
        return;
    // A refusal leaves no consent behind, so the source stays unlocked and the user can ask again
    // at once.
    if (auto refusal = refusalOf(configuration))
        return warn(*std::move(refusal));
    // From here sourceLocked() holds, so a second request is ignored until this one is answered.
    // The new ID becomes the session of the capture, which is how job and recording find each
    // other.
    consent_ = RealtimeConsent{Uuid::random(), std::move(configuration), std::move(target)};
    announce();
    if (!consent_->sendsAudio())
        confirm();
}

// Gives the first reason that stands in the way, or nothing when the session may start. The cloud
// checks build on each other: the credential is tested against the destination, so the address has
// to be resolved first.
std::optional<std::string> RealtimeController::refusalOf(const ProviderConfiguration& configuration) const {
    const auto& fields = configuration.fields();
    if (!sendsAudio(fields.realtimeEngine)) {
        if (fields.purpose != ProviderPurpose::realtime || !fields.realtimeLocale)
            return "请先选择本机识别语言";
        if (!localEngine_)
            return "本机语音识别不可用";
        return std::nullopt;
    }
    const auto destination = outcomeOf([&] { return endpoints::realtime(fields); });
    if (!destination)
        return "实时服务地址或模型无效";
    const auto& credential = configuration.credential();
    if (!credential || !credential->allows(fields, *destination))
        return "请先保存实时转写凭据";
    // A read of this key that is still pending would stand in the way of the one this job needs,
    // so the user is told now and not after the recording has begun.
    if (credentialReads_.isReading(credential->id))
        return realtimeFailureLabel(RealtimeCredentialReadPending());
    return std::nullopt;
}

void RealtimeController::confirm() {
    if (!consent_)
        return;
    // The facts may have changed since ask(), so admission is decided here. The capture is asked
    // for a ticket only if that passes; without a ticket no run starts, and the consent is dropped
    // all the same.
    const bool admitted = canConfirm(context_.activity.facts(), OutboundJob::realtime);
    const auto ticket = admitted ? capture_.beginLaunch(consent_->configuration) : std::nullopt;
    if (ticket) {
        // Set before the consent goes, so that the source stays locked across the change from one
        // to the other.
        busy_ = true;
        // A cancel that comes before the new job is registered would otherwise report on the last
        // one.
        job_.reset();
        say("正在准备实时录音");
        // The run takes a copy, because dismissConsent() clears the original below.
        run_ = std::make_shared<Run>(*this, *consent_);
        running_ = spawnLogged(context_.executor, perform(run_, *ticket));
    }
    dismissConsent();
}

void RealtimeController::dismissConsent() {
    consent_.reset();
    announce();
}

void RealtimeController::withdraw() {
    dismissConsent();
    cancel();
}

Task<> RealtimeController::perform(std::shared_ptr<Run> run, Uuid ticket) {
    // The run is held by this coroutine's own pointer, so it lives to the end of the call whatever
    // happens to run_.
    co_await run->perform(ticket);
    capture_.finishLaunch(ticket);
    // During a cancel, finishCancelling() waits for this task and still needs the job, so the
    // release is left to it.
    if (!cancelling_)
        release();
}

void RealtimeController::cancel() {
    if (!canCancel())
        return;
    // Set before the run is interrupted: perform() then leaves the release alone, and the run
    // stores its end as cancelled and not as interrupted.
    cancelling_ = true;
    say("正在取消实时转写");
    // There is no run when an earlier end could not be stored. The call then goes straight on to
    // finishCancelling(), which tries the store again.
    if (run_)
        run_->interrupt();
    running_.cancel();
    spawnLogged(context_.executor, finishCancelling());
    announce();
}

void RealtimeController::endSoon() {
    if (run_ && !cancelling_ && !ending_.isRunning())
        ending_ = spawnLogged(context_.executor, endRunSoon(run_));
}

// Works in two steps: 2 s after the quit asks, the run skips what is left, and at 4 s it is cut.
// The weak pointer does not keep the run alive, and the comparison with run_ spares a run that has
// started since.
Task<> RealtimeController::endRunSoon(std::weak_ptr<Run> run) {
    co_await sleepFor(endingGrace);
    if (const auto running = run.lock(); running && running == run_ && !cancelling_) {
        logInfo("live", "the live text has not ended in time for the quit, and skips what it has not heard yet");
        running->skipTheRest();
    }
    co_await sleepFor(endingGrace);
    if (const auto running = run.lock(); running && running == run_ && !cancelling_) {
        logInfo("live", "the live text has still not ended, and is cut off where it is for the quit");
        // The run must know that it is being cut before its task is cancelled, or it would take
        // the cancellation for the user's own.
        running->cut();
        running_.cancel();
    }
}

Task<> RealtimeController::tellWhatIsUnheard(std::weak_ptr<Run> run) {
    // After a release both sides would be null and therefore equal, so run_ is tested first to let
    // the loop end.
    while (run_ && run.lock() == run_) {
        context_.activity.update([this](ActivityFacts& facts) { facts.realtimeUnheardSeconds = unheardSeconds(); });
        co_await sleepFor(unheardInterval);
    }
}

// Only once the recording has ended: until then the engine hears the recording as it goes on.
std::optional<int> RealtimeController::unheardSeconds() const {
    if (!run_ || cancelling_ || capture_.controller().isBusy() || capture_.savingCapture() || !run_->inputEnded())
        return std::nullopt;
    // Rounded up, so that 0.2 s still counts as 1 and the figure disappears only when nothing is
    // left.
    const int seconds = static_cast<int>(std::ceil(run_->unheardSeconds()));
    return seconds > 0 ? std::optional(seconds) : std::nullopt;
}

Task<> RealtimeController::finishCancelling() {
    // The run stores its own end while it unwinds. Waiting for it first keeps two ends from being
    // written side by side.
    co_await running_.join();
    std::exception_ptr unsaved;
    // Still open when the run could not store its end, or when this call is a retry with no run at
    // all.
    if (jobIsOpen()) {
        auto ended = co_await attempt(jobs_.run([id = job_->id()](auto& store) { return store.cancel(id); }));
        if (ended)
            publish(*std::move(ended));
        else
            unsaved = ended.error();
    }
    cancelling_ = false;
    constexpr std::string_view notSaved = "网络处理已停止，取消状态尚未保存；音频与正文保留";
    // Asked again, since publish() may have closed the job just now. It can be open without an
    // error too, and then the message has no cause to name.
    if (jobIsOpen())
        warn(unsaved ? withLibraryCause(std::string(notSaved), exceptionOf(unsaved)) : std::string(notSaved));
    else if (job_ && job_->phase == RealtimePhase::complete)
        tell("实时转写已完成，确认正文保留");
    else
        tell("实时转写已取消，确认正文保留");
    release();
}

void RealtimeController::release() {
    // A job still open here has ended without the store knowing. Both flags stay true for it, so
    // canCancel() holds and a further cancel() can retry, while new requests are ignored.
    busy_ = unresolvedOwner_ = jobIsOpen();
    ending_.cancel();
    tellingUnheard_.cancel();
    run_.reset();
    partial_.reset();
    refreshSavedTranscript();
    announce();
}

Task<> RealtimeController::reloadBinding(Uuid jobID) {
    auto stored = co_await attempt(jobs_.run([jobID](auto& store) { return store.snapshot(jobID); }));
    // The job may have been replaced during the read. A failed read changes nothing, and the copy
    // held here stays.
    if (!stored || !job_ || job_->id() != jobID)
        co_return;
    publish(*std::move(stored));
    refreshSavedTranscript();
}

void RealtimeController::publish(RealtimeJobSnapshot job) {
    // Answers of the store can arrive out of order: revision 7 after revision 8 is dropped, while
    // an equal revision or another job is taken.
    if (job_ && job_->id() == job.id() && job.revision < job_->revision)
        return;
    job_ = std::move(job);
    notify();
}

// The last sentences and the seek map may come after the recording has been listed.
void RealtimeController::refreshSavedTranscript() {
    if (job_ && !context_.browser.showDeleted() && isListed(context_.browser, job_->origin.captureSessionID))
        spawnLogged(context_.executor, reloadSavedTranscript(job_->origin.captureSessionID));
}

// A result that the list has overtaken meanwhile is dropped: the list's own reading has the transcripts too.
Task<> RealtimeController::reloadSavedTranscript(Uuid recordingID) {
    LibraryBrowser& browser = context_.browser;
    const auto library = context_.session.library();
    // Taken before the read to see whether the list has been read again meanwhile: with 4 before
    // and 5 after, the result is not used.
    const auto revision = browser.listRevision();
    auto documents = co_await attempt(
        context_.session.run([recordingID](LocalLibrary& library) { return realtimeDocuments(library, recordingID); }));
    // Another library may have been opened during the read, and its list must not receive
    // documents of the old one.
    if (library != context_.session.library() || browser.showDeleted())
        co_return;
    if (!documents) {
        logWarning("live", "the live transcripts of a saved recording cannot be read: {}",
                   exceptionOf(documents.error()).what());
        // The window is told only if the user is looking at this recording; otherwise the log has
        // to do.
        if (browser.selectedID() == recordingID)
            context_.notice.show(savedTranscriptRefreshFailure(exceptionOf(documents.error())));
    } else if (browser.listRevision() == revision) {
        browser.replaceRealtime(recordingID, *std::move(documents));
    }
}

const RealtimeJobSnapshot* RealtimeController::liveJob() const {
    const CaptureController& recorder = capture_.controller();
    if (!job_ || !(recorder.isBusy() || capture_.savingCapture()))
        return nullptr;
    const auto& sessionID = recorder.snapshot().sessionID;
    // Before the recorder has a session there is no ID to compare, so the job counts if it is busy
    // and a capture is about to start. This keeps the finished job of an earlier recording from
    // passing for the live one.
    const bool belongs =
        sessionID ? sessionID == job_->origin.captureSessionID : busy_ && context_.activity.facts().captureStartPending;
    return belongs ? &*job_ : nullptr;
}

const RealtimeJobSnapshot* RealtimeController::activeJob() const {
    const auto& sessionID = capture_.controller().snapshot().sessionID;
    return sessionID && job_ && job_->origin.captureSessionID == *sessionID ? liveJob() : nullptr;
}

std::string RealtimeController::statusLabel() const {
    // The most pressing state comes first: a cancel under way, then an end that is not stored, and
    // then what the run and the job's phase say.
    if (cancelling_)
        return "正在取消实时转写";
    if (unresolvedOwner_)
        return "任务状态尚未保存";
    if (!job_)
        return busy_ ? "正在准备实时转写" : "实时转写";
    if (run_ && job_->phase == RealtimePhase::streaming) {
        if (run_->isReconnecting())
            return "实时连接断开，正在重连";
        // A gap of the recording comes first for half a minute after it: the window says nothing else of it while the
        // meeting goes on. Then a live text that is behind says so for as long as it is.
        if (run_->hasRecentSourceGap())
            return "音源有缺口，转写继续";
        if (run_->isBehind())
            return "实时转写跟不上，正在跳过部分音频";
    }
    return realtimePhaseLabel(*job_);
}

std::optional<LiveTranscriptionState> RealtimeController::state() const {
    using enum RealtimePhase;
    const RealtimeJobSnapshot* job = liveJob();
    if (!job) {
        if (busy_ && context_.activity.facts().captureStartPending)
            return LiveTranscriptionState{statusLabel(), true};
        return std::nullopt;
    }
    const bool hears = job->phase == streaming && run_ && !cancelling_ && !run_->isReconnecting();
    // The engine is named only in front of an untroubled caption; a gap, a lag or a reconnection
    // stands alone.
    const bool plain = hears && !run_->isBehind() && !run_->hasRecentSourceGap();
    const std::string engine = plain ? realtimeEngineLabel(job->configuration.fields()) : "";
    return LiveTranscriptionState{.caption = engine + statusLabel(),
                                  .isLive = !unresolvedOwner_ && !isOneOf(job->phase, interrupted, cancelled, failed),
                                  .isStreaming = hears,
                                  .hasFailed = unresolvedOwner_ || isOneOf(job->phase, interrupted, failed)};
}

void RealtimeController::returnToOwner() {
    if (!job_)
        return;
    LibraryBrowser& browser = context_.browser;
    const Uuid id = job_->origin.captureSessionID;
    browser.setShowDeleted(false);
    browser.setQuery("");
    // The filters above are cleared first, since they could keep the recording out of the list.
    // With no recording listed, the selection is emptied.
    browser.select(isListed(browser, id) ? std::optional(id) : std::nullopt);
    browser.setTab(DetailTab::transcript);
}

std::optional<std::string> RealtimeController::pageNotice() const {
    // What warn() and tell() said is already on the window's line, so the page does not repeat it.
    return busy_ && !noticeOnWindow_ ? notice_ : std::nullopt;
}

void RealtimeController::say(std::string text) {
    set(noticeOnWindow_, false);
    set(notice_, std::move(text));
}

void RealtimeController::warn(std::string text) {
    context_.notice.show(text);
    windowNotice_ = text;
    set(noticeOnWindow_, true);
    set(notice_, std::move(text));
}

void RealtimeController::tell(std::string text) {
    const auto& shown = context_.notice.text();
    // A text that differs from the last one put there by this controller belongs to another
    // feature and is kept: "A" from there and "B" from here show as two lines.
    const bool foreign = shown && shown != windowNotice_;
    context_.notice.show(foreign ? *shown + "\n" + text : text);
    // Remembers the joined text, so the next tell() replaces both lines and the notice does not
    // grow with each job.
    windowNotice_ = context_.notice.text();
    set(noticeOnWindow_, true);
    set(notice_, std::move(text));
}

void RealtimeController::announce() {
    context_.activity.update([this](ActivityFacts& facts) {
        facts.realtimeReady = ready_;
        facts.realtimeBusy = busy_;
        facts.realtimeLocked = sourceLocked();
        facts.realtimeUnresolvedOwner = unresolvedOwner_;
        facts.realtimeUnheardSeconds = unheardSeconds();
    });
    notify();
}

} // namespace orvane
