/*
 * Carries one consented session to an end in the store. perform() runs transcribe(), which
 * registers the job, starts the capture and lets a network session drive the engine; whatever that
 * throws goes to settle(). Audio flows from the capture through the tee and the pump to the
 * session, and sentences come back through callbacks() into store writes, whose result the
 * controller publishes. open_ guards the way back: once it is false, checkOpen() throws and late
 * callbacks change nothing more in the store.
 */
#include "app/live/RealtimeRun.h"

#include "app/AppServices.h"
#include "app/FailureCause.h"
#include "app/capture/CaptureFlow.h"
#include "app/live/LiveJobs.h"
#include "app/live/RealtimeTexts.h"
#include "app/providers/ProviderSettings.h"
#include "base/Log.h"
#include "base/Text.h"
#include "core/providers/ProviderEndpoints.h"
#include "local/live/AlibabaRealtimeEngineSession.h"
#include "local/live/RealtimeTranscriptionStore.h"
#include "local/live/ReconnectingRealtimeEngineSession.h"
#include "local/providers/ProviderSettingsStore.h"

namespace orvane {

using Store = RealtimeTranscriptionStore;

namespace {

// A service keeps its place in the stream, and a recognizer on this machine that falls behind skips to what follows.
RealtimeBacklog backlogOf(const RealtimeConsent& consent) {
    return consent.sendsAudio() ? RealtimeBacklog::ends : RealtimeBacklog::skips;
}

} // namespace

// The initialisers read consent_ and tee_, so these have to be declared in the order consent_,
// tee_, pump_. Tee and pump get the same backlog rule, so that both treat audio that piles up
// alike.
RealtimeController::Run::Run(RealtimeController& controller, RealtimeConsent consent)
    : controller_(controller),
      consent_(std::move(consent)),
      tee_(std::make_shared<RealtimeCaptureTee>(RealtimeCaptureTee::maximumSlots, backlogOf(consent_))),
      pump_(std::make_shared<RealtimeAudioPump>(tee_, !consent_.sendsAudio(),
                                                RealtimeAudioPump::startupBufferedSeconds(!consent_.sendsAudio()),
                                                backlogOf(consent_))) {}

// The change must return the job as it now stands, which is then published. When the change
// throws, the controller keeps the job it had.
template <class Change>
Task<> RealtimeController::Run::write(Change change) {
    auto job = co_await controller_.jobs_.run(std::move(change));
    controller_.publish(std::move(job));
}

Task<> RealtimeController::Run::perform(Uuid ticket) {
    const auto outcome = co_await attempt(transcribe(ticket));
    open_ = false;
    // The task may be cancelled already, and an unshielded wait would then break off before the
    // job's end is stored.
    if (!outcome)
        co_await shielded(settle(outcome.error()));
    pump_->cancel();
    // The lease is held until the job has been settled.
    lease_.reset();
}

void RealtimeController::Run::interrupt() {
    // Closed first, so that a callback arriving during the rest of the interruption can no longer
    // write.
    open_ = false;
    tee_->interrupt(RealtimeGapReason::cancelled);
    pump_->cancel();
}

void RealtimeController::Run::skipTheRest() {
    // The run stays open, so the engine can still deliver its last sentences and the job can
    // complete. The skipped spans then make complete() store it with a gap.
    pump_->skipTheRest();
}

void RealtimeController::Run::cut() {
    // Tells settle() that the cancellation to come is no withdrawal, so the job is stored as
    // interrupted. open_ is left to perform().
    cut_ = true;
    tee_->interrupt(RealtimeGapReason::discontinuity);
    pump_->cancel();
}

double RealtimeController::Run::unheardSeconds() const {
    // In this order, so that audio on its way from the one to the other is counted at most once.
    const auto output = pump_->snapshot();
    const auto input = tee_->snapshot();
    const double converted = RealtimeAudio::milliseconds(output.queuedFrames) / 1000;
    // The two queues count in different frames, so each is turned into seconds first: 0.5 s in the
    // pump and 2 s in the tee make 2.5. Before the tee knows its format, its frames cannot be
    // converted and are left out.
    return input.format ? converted + input.format->seconds(input.queuedSourceFrames) : converted;
}

void RealtimeController::Run::checkOpen() const {
    // Looks like an ordinary cancellation to the callers, and so unwinds them the same way.
    if (!open_)
        throw Cancelled();
}

Task<> RealtimeController::Run::transcribe(Uuid ticket) {
    // The job comes before the capture, because the format of the recording is stored under the
    // job's origin.
    co_await registerJob();
    co_await checkCancelled();
    if (const auto refusal = co_await startCapture(ticket)) {
        // A refused start is no failure: the job is cancelled in the store and the coroutine
        // returns normally, so settle() is not called and its message does not replace this one.
        tee_->interrupt(RealtimeGapReason::cancelled);
        co_await write([this](Store& store) { return store.cancel(origin_.jobID); });
        controller_.tell(*refusal);
        co_return;
    }
    co_await checkCancelled();

    // Counted from after the start of the capture, so a slow start of the recorder does not use it
    // up. Reading the key and connecting share this one deadline.
    const Instant deadline = co_await currentTime() + RealtimeAudioPump::startupBudget(!lease_);
    RealtimeEnginePtr engine;
    // registerJob() takes a lease only for a session that sends audio, so its presence tells the
    // cloud from the device.
    if (lease_)
        engine = co_await makeCloudEngine(deadline);
    else
        engine = controller_.localEngine_(consent_.configuration, origin_);
    co_await enter(RealtimePhase::connecting);
    const RealtimeNetworkSession session{engine, origin_, tee_, pump_, callbacks(), deadline};
    auto seal = co_await session.run();
    // A run that was interrupted while the session was ending must not be stored as complete.
    checkOpen();
    // Closed before the end is written, so that no late sentence or phase follows it. If that
    // write throws, settle() finds the job still open and tries to store it as interrupted.
    open_ = false;
    co_await complete(std::move(seal));
}

Task<> RealtimeController::Run::registerJob() {
    const auto& configuration = consent_.configuration;
    if (consent_.sendsAudio()) {
        const auto providers = controller_.providers_.store();
        lease_ = co_await runOnOwnThread([&] { return providers->lease(configuration.fields().purpose); });
        // The settings may have changed since the user agreed. Audio must not go out under a
        // configuration other than the one that was shown.
        require(lease_->configuration() == configuration, RealtimeError::conflict);
    }
    co_await checkCancelled();
    co_await write([&](Store& store) {
        // Registered under the consent's session ID, the same one the capture is then started
        // with.
        return lease_ ? store.registerJob(*lease_, consent_.sessionID, Uuid::random())
                      : store.registerLocalJob(configuration, consent_.sessionID, Uuid::random());
    });
    // write() has just published the new job, so this is its origin and not that of an earlier
    // one.
    origin_ = controller_.job_->origin;
}

// Says why not, unless what records now is what the user agreed to.
Task<std::optional<std::string>> RealtimeController::Run::startCapture(Uuid ticket) {
    const auto& target = consent_.target;
    // Cancelling the transcription must not cancel the recording.
    const auto capture = co_await shielded(controller_.capture_.record(ticket, target, consent_.sessionID, tee_));
    const auto agreed = target ? std::optional(target->selection) : std::nullopt;
    // Where no recording began, the recorder says why, and there is no recording to keep.
    if (capture.sessionID != consent_.sessionID)
        co_return "未开始实时转写";
    // The recorder may have been stopped meanwhile, or be recording another source than the one
    // agreed to. For the microphone alone both selections are empty and match.
    if (capture.status != CaptureStatus::recording || capture.sourceSelection != agreed)
        co_return "未开始实时转写，本地录音状态保留";
    require(capture.format.has_value(), RealtimeError::invalidInput);
    // Stored before any progress, which counts in frames of this format.
    co_await write([&](Store& store) { return store.format(origin_, *capture.format); });
    co_return std::nullopt;
}

Task<RealtimeEnginePtr> RealtimeController::Run::makeCloudEngine(Instant deadline) {
    const auto fields = consent_.configuration.fields();
    // Owns copies of all it needs, so the read does not depend on this coroutine's frame or on the
    // lease in the run.
    const auto readKey = [providers = controller_.providers_.store(), lease = *lease_,
                          destination = endpoints::realtime(fields)](std::stop_token stop) {
        return providers->read(lease, destination, stop);
    };
    const auto secret = co_await controller_.credentialReads_.read(lease_->credential().id, deadline, readKey);
    // The read can take a while, and a cancel during it must not lead to a connection.
    checkOpen();

    // Called for each new link with the key that was read once, so reconnecting does not go back
    // to the credential store.
    const auto makeLink = [fields, secret,
                           route = controller_.context_.services.network](const RealtimeOrigin& origin) {
        return std::make_shared<AlibabaRealtimeEngineSession>(fields, secret, origin, route);
    };
    // The news is posted to the main executor, where the controller's state is used. The weak
    // pointer keeps the engine from holding the run, and news that comes after the run has gone is
    // dropped.
    const auto onLink = [main = controller_.context_.executor, run = weak_from_this()](bool connected) {
        main->post([run, connected] {
            if (const auto self = run.lock())
                self->linkChanged(connected);
        });
    };
    co_return std::make_shared<ReconnectingRealtimeEngineSession>(
        origin_, RealtimeReconnectPolicy(), makeLink, [tee = tee_] { tee->markSourceGap(); }, onLink);
}

RealtimeCallbacks RealtimeController::Run::callbacks() {
    // Each callback shares ownership of the run. They belong to the session, which is local to
    // transcribe(), and so go when that returns.
    const auto self = shared_from_this();
    return {.onStarted = [self] { return self->started(); },
            .onSentence = [self](RealtimeSentence sentence) { return self->heard(std::move(sentence)); },
            .onSent = [self](std::int64_t frames) { return self->sent(frames); },
            .onPause = [self](bool isPaused) { return self->paused(isPaused); },
            .onFinishing = [self] { return self->finishing(); }};
}

Task<> RealtimeController::Run::enter(RealtimePhase phase) {
    checkOpen();
    // Writes only a real change, since paused() calls this for every report of sent audio. The
    // check after it catches a run that was closed during the write.
    if (controller_.job_->phase != phase)
        co_await write([=, this](Store& store) { return store.phase(origin_, phase); });
    checkOpen();
}

Task<> RealtimeController::Run::started() {
    co_await enter(RealtimePhase::awaitingStart);
    co_await enter(RealtimePhase::streaming);
    sayStreaming();
}

void RealtimeController::Run::sayStreaming() {
    controller_.say(consent_.sendsAudio() ? "实时转写中" : "本机实时转写中，音频不发送");
}

Task<> RealtimeController::Run::heard(RealtimeSentence sentence) {
    checkOpen();
    auto& partial = controller_.partial_;
    if (!sentence.isFinal) {
        const auto& finals = controller_.job_->document.sentences;
        // A partial that arrives after its final sentence is stale and would show the words twice:
        // partial 4 after final 4 is dropped. The search relies on the finals being sorted by
        // sentence ID.
        if (std::ranges::binary_search(finals, sentence.sentenceID, {}, &RealtimeSentence::sentenceID))
            co_return;
        // Words still coming in are speech, and put off the quiet stop; a final sentence only repeats them.
        if (!text::trim(sentence.text).empty())
            controller_.capture_.controller().keepRecording();
        controller_.set(partial, std::move(sentence));
        co_return;
    }
    // Stored first and cleared from the partial after, so the words do not vanish from the page in
    // between.
    co_await write([&](Store& store) { return store.accept(sentence); });
    // Speech may have moved on during the write: final 4 clears partial 4, but leaves partial 5.
    if (partial && partial->sentenceID == sentence.sentenceID)
        partial.reset();
    controller_.refreshSavedTranscript();
}

Task<> RealtimeController::Run::sent(std::int64_t frames) {
    // Noted before the check, so that settle() still stores the right count for a run that has
    // just been closed.
    sentFrames_ = frames;
    checkOpen();
    co_await storeProgress();
    co_await paused(tee_->snapshot().paused);
}

Task<> RealtimeController::Run::paused(bool isPaused) {
    checkOpen();
    const auto phase = isPaused ? RealtimePhase::paused : RealtimePhase::streaming;
    // Compared before enter(), which changes the phase. Without this the message would be said
    // again with every report of sent audio.
    const bool changes = controller_.job_->phase != phase;
    co_await enter(phase);
    if (!changes)
        co_return;
    if (isPaused)
        controller_.say("实时转写已暂停");
    else
        sayStreaming();
}

Task<> RealtimeController::Run::finishing() {
    co_await enter(RealtimePhase::finishing);
    controller_.say("正在接收最后正文");
}

void RealtimeController::Run::linkChanged(bool connected) {
    // News already posted when the run ended would otherwise put a notice about a connection over
    // the one about the end.
    if (!open_)
        return;
    reconnecting_ = !connected;
    // The sentence in progress leaves the page with its link. Final sentences are in the store and
    // stay.
    if (!connected)
        controller_.partial_.reset();
    controller_.warn(connected ? "实时转写已恢复，断开期间的内容未转写" : "实时连接已断开，正在重连；录音继续");
}

Task<> RealtimeController::Run::storeProgress() {
    // In this order, so that the pump is never seen to have read more than the tee has taken.
    const auto output = pump_->snapshot();
    const auto input = tee_->snapshot();
    // The count is copied into the change, since sent() may raise the member before the store gets
    // to it.
    const auto progress = co_await controller_.jobs_.run([&, frames = sentFrames_](Store& store) {
        return store.progress(origin_, input.acceptedSourceFrames, output.sourceFrames, output.convertedFrames, frames);
    });
    // Applied to the job as it is now and not as it was before the wait, so sentences published
    // meanwhile are kept.
    if (auto job = controller_.job_ ? controller_.job_->advanced(progress) : std::nullopt)
        controller_.publish(*std::move(job));
}

Task<> RealtimeController::Run::complete(std::optional<RealtimeStreamSeal> seal) {
    // A run that skipped, or whose recording lost audio, reached the end with a gap in its text.
    const bool gapped = tee_->hasSourceGap() || !pump_->skippedSpans().empty();
    const auto gap = gapped ? std::optional(RealtimeGapReason::discontinuity) : std::nullopt;
    co_await write([&](Store& store) {
        auto job = store.finish(origin_, RealtimePhase::complete, gap);
        // The seal is an extra: if it cannot be stored, the failure is logged and the job still
        // counts as complete.
        if (seal && !outcomeOf([&] { store.recordCompletedStream(*seal); }))
            logWarning("live", "the stream's seal was not stored, so its sentences will not seek");
        return job;
    });
    // The notice says of the live text what the recording's page says of it.
    controller_.tell(gapped ? "实时转写有中断" : "实时转写完成");
}

Task<> RealtimeController::Run::settle(std::exception_ptr failure) {
    using enum RealtimeGapReason;
    const std::exception& error = exceptionOf(failure);
    // A cancelled task counts as withdrawn unless cut() caused it. A withdrawn job is stored as
    // cancelled, any other as interrupted with its gap.
    const bool withdrawn = controller_.cancelling_ || (isCancelled(error) && !cut_);
    // Read before the tee is interrupted below, while its gap can only come from what happened
    // during the run.
    const bool backlog = tee_->snapshot().gap == overflow || pump_->snapshot().gap == overflow;
    tee_->interrupt(withdrawn ? cancelled : backlog ? overflow : network);
    // Read back from the tee, which may already hold a reason of its own.
    const auto gap = tee_->snapshot().gap.value_or(network);

    std::exception_ptr unsaved;
    if (controller_.jobIsOpen()) {
        // A failure to store the counts must not keep the end from being stored, so both are
        // attempted and the end's error is the one reported first.
        const auto counted = co_await attempt(storeProgress());
        const auto ended = co_await attempt(write([&](Store& store) {
            return withdrawn ? store.cancel(origin_.jobID) : store.finish(origin_, RealtimePhase::interrupted, gap);
        }));
        unsaved = !ended ? ended.error() : !counted ? counted.error() : nullptr;
    }
    // finishCancelling() is waiting for this run and gives the message itself.
    if (controller_.cancelling_)
        co_return;
    // The end did not reach the store. The controller stays busy with this job after its release,
    // so that a cancel can try again.
    if (controller_.jobIsOpen()) {
        constexpr std::string_view notSaved = "网络处理已停止，任务状态尚未保存；音频与正文保留";
        co_return controller_.warn(unsaved ? withLibraryCause(std::string(notSaved), exceptionOf(unsaved))
                                           : std::string(notSaved));
    }
    // A break in the audio explains more than the error it led to, and so does a backlog; the
    // error itself is named only when neither applies.
    const std::string reason = gap == discontinuity ? "音频不连续，转写不完整"
                               : backlog            ? "音频积压，实时转写已中断"
                                                    : realtimeFailureLabel(error, !consent_.sendsAudio());
    controller_.warn(reason + "，本地录音与确认正文保留");
}

} // namespace orvane
