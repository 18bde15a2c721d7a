/*
 * Takes a recording from the request to start through to its place in the library. startCapture()
 * settles the title, the fallback caption and the configuration, then either passes to the live
 * capture or opens a launch, in which launch() has a source chosen and record() drives the
 * controller. The launch is known by the ticket in launch_, which is compared after suspensions so
 * that a withdrawn launch cannot go on. stopCapture() withdraws a launch that is still being
 * prepared, or else runs save(), which stops the controller, names and reveals the recording and
 * emits saved().
 */
#include "app/capture/CaptureFlow.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/Preferences.h"
#include "app/QuitGate.h"
#include "app/capture/CaptureTexts.h"
#include "app/capture/LibraryCaptures.h"
#include "app/providers/ProviderSettings.h"
#include "base/Log.h"
#include "base/Text.h"
#include "core/library/TimeFormatting.h"
#include "local/capture/ArchivingRecorder.h"
#include "local/library/LocalLibrary.h"
#include "platform/sound/SoundServer.h"

namespace orvane {

namespace {

std::optional<std::string> fallbackFor(const ActivityFacts& facts) {
    if (!localRealtimeBlocked(facts))
        return std::nullopt;
    return facts.systemSpeechAvailable ? "本机语言模型未安装 · 仅录音" : "本机识别不可用 · 仅录音";
}

} // namespace

CaptureFlow::CaptureFlow(const AppContext& context, const LibraryCaptures& captures, const ProviderSettings& providers)
    : context_(context), captures_(captures), providers_(providers), controller_(context) {
    const auto applyQuietLimit = [this] {
        const int minutes = context_.preferences.quietStopMinutes();
        // The setting is in minutes and the controller counts seconds: 5 gives 300, while 0 or
        // less gives no limit.
        controller_.setQuietLimit(minutes >= 1 ? std::optional(minutes * 60.0) : std::nullopt);
    };
    applyQuietLimit();
    context.preferences.onChange(this, applyQuietLimit);
    controller_.onChange(this, [this] { notify(); });
    context.activity.onChange(this, [this] { notify(); });
    connect(&controller_, &CaptureController::published, this, &CaptureFlow::tellOfTrouble);
    // The signal repeats at each poll, but canStopCapture() refuses the repeats once the save has
    // begun. The seconds of quiet go along for the notice that follows the save.
    connect(&controller_, &CaptureController::quietLimitReached, this,
            [this] { stopCapture(controller_.snapshot().quietSeconds); });

    context.quitGate.setStop(QuitWork::capture, [this] { stopCapture(); });
    connect(&context.quitGate, &QuitGate::mainWindowClosed, this, [this] {
        if (!controller_.continuesAfterClose())
            stopCapture();
    });
}

void CaptureFlow::setLiveCapture(LiveCapture& live) {
    // Only the address is kept, so `live` has to stay alive for as long as this flow can use it.
    live_ = &live;
    live.onChange(this, [this] { notify(); });
}

void CaptureFlow::setCaptureSourceMode(CaptureSourceMode mode) {
    if (canChooseCaptureSource(context_.activity.facts()))
        set(sourceMode_, mode);
}

std::string_view CaptureFlow::captureSourceLabel() const {
    const auto& selection = controller_.snapshot().sourceSelection;
    // During a capture the label names the source that is being recorded, otherwise the mode
    // chosen for the next one.
    return sourceLabel(controller_.isBusy() && selection ? selection->mode() : sourceMode_);
}

std::string CaptureFlow::captureAvailabilityHelp() const {
    return orvane::captureAvailabilityHelp(context_.activity.facts(), sourceLabel(sourceMode_));
}

std::string_view CaptureFlow::captureStatus() const {
    if (savingCapture() || controller_.stopping())
        return statusLabel(CaptureStatus::finalizing);
    return isPreparing() ? "准备录音" : statusLabel(controller_.snapshot().status);
}

LiveTranscriptionState CaptureFlow::liveTranscription() const {
    using enum CaptureStatus;
    if (savingCapture())
        return {std::string(statusLabel(finalizing))};
    // While a new recording is being prepared, the snapshot can still be that of the capture
    // before, so its old error or interruption is passed over.
    if (const auto status = controller_.snapshot().status;
        !isPreparing() && isOneOf(status, paused, interrupted, error))
        return {std::string(statusLabel(status))};
    if (auto state = live_ ? live_->state() : std::nullopt)
        return *std::move(state);
    if (fallback_)
        return {*fallback_};
    // The live job begins only once the source is chosen.
    if (goesLive(configuration_))
        return {"开始录音后实时转写"};
    const bool isPost = configuration_ && configuration_->fields().mode == TranscriptionMode::postRecording;
    return {isPost ? "仅录音 · 结束后可录后转写" : "仅录音 · 未开启实时转写"};
}

std::optional<std::string> CaptureFlow::liveNotice() const {
    auto notice = live_ ? live_->pageNotice() : std::nullopt;
    // The caption may already carry the same words, and the page would then say them twice.
    if (notice && liveTranscription().caption.contains(*notice))
        return std::nullopt;
    return notice;
}

std::optional<ProviderConfiguration> CaptureFlow::configurationForCapture() const {
    const auto& settings = providers_.saved();
    const auto mode = settings.capabilities().effectiveMode(settings.recordingMode);
    // When local recognition is blocked, realtime falls through to the next test and gives no
    // configuration, so the capture only records, as the caption from fallbackFor() says.
    if (mode == RecordingMode::realtime && !localRealtimeBlocked(context_.activity.facts()))
        return settings[ProviderPurpose::realtime];
    if (mode != RecordingMode::postRecording)
        return std::nullopt;
    const auto& post = settings[ProviderPurpose::transcription];
    auto fields = post.fields();
    fields.mode = TranscriptionMode::postRecording;
    // The constructor checks what it is given and may throw. A failure here must not keep the user
    // from recording, so it only means that the capture has no configuration.
    const auto configuration =
        outcomeOf([&] { return ProviderConfiguration(fields, post.revision(), post.credential()); });
    return configuration ? std::optional(*configuration) : std::nullopt;
}

bool CaptureFlow::goesLive(const std::optional<ProviderConfiguration>& configuration) const {
    return live_ && configuration && configuration->fields().mode == TranscriptionMode::realtime;
}

void CaptureFlow::startCapture() {
    if (!canRecord(context_.activity.facts()))
        return;
    // Kept apart from title_ so that record() can tell an untouched title from one that the user
    // has typed.
    offeredTitle_ = captureTitle(Date::now());
    set(title_, offeredTitle_);
    set(fallback_, fallbackFor(context_.activity.facts()));
    auto configuration = configurationForCapture();
    // A microphone needs no choice of source, so the live capture can ask at once. For the other
    // modes launch() has the source chosen first and then passes it on with the question.
    if (sourceMode_ == CaptureSourceMode::microphone && goesLive(configuration))
        return live_->ask(*std::move(configuration), std::nullopt);
    if (const auto ticket = beginLaunch(std::move(configuration)))
        launching_ = spawnLogged(context_.executor, launch(*ticket, sourceMode_));
}

std::optional<Uuid> CaptureFlow::beginLaunch(std::optional<ProviderConfiguration> configuration) {
    const auto& facts = context_.activity.facts();
    // Tested here as well as in startCapture(), so that no ticket is given out if the facts have
    // changed by the time a launch begins.
    if (captureActive(facts) || !facts.storageAvailable || facts.isImporting || facts.isMutating)
        return std::nullopt;
    // withdrawLaunch() and save() clear the title, so a launch that did not come through
    // startCapture() may find none.
    if (title_.empty())
        title_ = offeredTitle_ = captureTitle(Date::now());
    // Set before setLaunch(), which notifies observers: they read liveTranscription() and would
    // otherwise see the configuration of an earlier launch.
    configuration_ = std::move(configuration);
    setLaunch(Uuid::random());
    context_.browser.select(std::nullopt);
    context_.browser.setTab(DetailTab::transcript);
    context_.notice.clear();
    return launch_;
}

Task<> CaptureFlow::launch(Uuid ticket, CaptureSourceMode mode) {
    // Covers each way out, failures included. finishLaunch() compares the ticket, so this does
    // nothing when the launch has been withdrawn or another has taken its place.
    const ScopeExit finish([=, this] { finishLaunch(ticket); });
    std::optional<SourceCaptureTarget> target;
    try {
        co_await checkCancelled();
        if (mode != CaptureSourceMode::microphone)
            target = co_await sourcePicker_.choose(mode);
    } catch (const std::exception& error) {
        // Silent when the user closed the choice or withdrew the launch, since a notice would then
        // report as a failure what was asked for.
        if (launch_ == ticket && !isCancelled(error) && !isError(error, SourceCaptureError::cancelled)) {
            logWarning("capture", "no source chosen: {}", error.what());
            context_.notice.show(isError(error, SoundError::unavailable) ? std::string(noSoundServerNotice)
                                                                         : "音源选择未完成，未开始录音或外发");
        }
        co_return;
    }
    // The configuration is copied first, because finishLaunch() resets configuration_ while the
    // controller is idle. This launch ends before the question, so that a later one can take its
    // own ticket.
    if (auto configuration = configuration_; launch_ == ticket && goesLive(configuration)) {
        finishLaunch(ticket);
        co_return live_->ask(*std::move(configuration), std::move(target));
    }
    co_await record(ticket, std::move(target), Uuid::random(), nullptr);
}

Task<CaptureSnapshot> CaptureFlow::record(Uuid ticket, std::optional<SourceCaptureTarget> target, Uuid sessionID,
                                          std::shared_ptr<CaptureTee> realtimeTee) {
    // The launch was withdrawn before recording began. The caller gets a default snapshot, and the
    // controller is left alone.
    if (launch_ != ticket)
        co_return CaptureSnapshot();
    const ScopeExit finish([=, this] { finishLaunch(ticket); });
    // The title that was offered when the sheet opened tells the time of the recording, which begins only now.
    if (title_ == offeredTitle_)
        set(title_, offeredTitle_ = captureTitle(Date::now()));
    // Both calls return once the capture records or has been refused, so the snapshot below
    // already tells which, and `finish` runs only after that.
    if (target)
        co_await controller_.beginSource(*target, captures_.library(), sessionID, realtimeTee);
    else
        co_await controller_.begin(captures_.library(), sessionID, realtimeTee);
    co_return controller_.snapshot();
}

void CaptureFlow::finishLaunch(Uuid ticket) {
    if (launch_ != ticket)
        return;
    // After a refused start the controller is idle and the configuration has no more use. A
    // running capture keeps it until save() has stopped the controller.
    if (!controller_.isBusy())
        configuration_.reset();
    setLaunch(std::nullopt);
}

void CaptureFlow::setLaunch(std::optional<Uuid> ticket) {
    set(launch_, ticket);
    context_.activity.setFlag(&ActivityFacts::captureStartPending, ticket.has_value());
}

bool CaptureFlow::savingCapture() const {
    return context_.activity.facts().savingCapture;
}

// A click while a pause or a resume is under way acts once it has ended.
bool CaptureFlow::canPauseCapture() const {
    return !savingCapture() && !controller_.stopping() &&
           isOneOf(controller_.snapshot().status, CaptureStatus::recording, CaptureStatus::paused);
}

void CaptureFlow::toggleCapturePause() {
    if (canPauseCapture())
        spawnLogged(context_.executor, controller_.togglePause());
}

bool CaptureFlow::canStopCapture() const {
    // launch_ is tested too, so that a launch can be withdrawn while the source is still being
    // chosen and the controller has nothing to stop.
    return !savingCapture() && !controller_.stopping() && (controller_.canStop() || launch_);
}

void CaptureFlow::stopCapture(std::optional<double> afterQuiet) {
    if (!canStopCapture())
        return;
    Q_EMIT aboutToStop();
    // The savingCapture hold is taken as save() is called, not inside it. The flag is therefore up
    // before this returns, which refuses a second stop and lets QuitGate see the save begin.
    if (isPreparing())
        withdrawLaunch();
    else
        spawnLogged(context_.executor, save(afterQuiet, context_.activity.hold(&ActivityFacts::savingCapture)));
}

// Cancelling alone might come too late for a coroutine already past its last check. finishLaunch()
// also makes its ticket stale, so record() returns before it touches the controller.
void CaptureFlow::withdrawLaunch() {
    sourcePicker_.cancel();
    launching_.cancel();
    finishLaunch(*launch_);
    title_.clear();
    if (live_)
        live_->withdraw();
}

Task<> CaptureFlow::save(std::optional<double> afterQuiet, ScopeExit saving) {
    const auto recording = co_await controller_.stop();
    // After a failed save the controller stays busy, and the configuration is kept for the next
    // attempt.
    if (!controller_.isBusy())
        configuration_.reset();
    // The title stays as typed for another stop. Leaving also drops `saving`, and a capture that
    // is still active then tells a waiting QuitGate that the save failed.
    if (!recording)
        co_return;
    // A failed step matters more than the reason for the stop, so the quiet notice appears only
    // when nothing went wrong.
    if (auto trouble = co_await present(*recording))
        context_.notice.show(*std::move(trouble));
    else if (afterQuiet)
        context_.notice.show(
            fmt::format("已连续安静 {}，录音已自动停止并保存。", TimeFormatting::timestamp(*afterQuiet)));
    title_.clear();
    fallback_.reset();
    // Dropped before saved() is emitted, so that its receivers no longer find the capture being
    // saved.
    saving.reset();
    Q_EMIT saved(*recording);
}

// Gives what the user must be told of a step that failed.
Task<std::optional<std::string>> CaptureFlow::present(LocalRecording recording) {
    std::optional<std::string> trouble;
    // A title of blanks only, or one that the recording already has, needs no rename. A failed
    // rename is only noted, for the recording itself is stored and still has to be shown.
    if (const std::string title(text::trim(title_)); !title.empty() && title != recording.title) {
        if (const auto renamed = co_await attempt(
                context_.session.run([&](LocalLibrary& library) { library.rename(recording.id, title); }));
            !renamed)
            trouble = renameAfterSaveFailure(exceptionOf(renamed.error()));
    }
    const bool shown = co_await context_.browser.reveal(recording.id, DetailTab::transcript);
    if (const auto item = context_.browser.selectedItem();
        shown && controller_.snapshot().sourceSelection && !item->sourceCapture)
        trouble = withCauseSentence("录音已保存，音轨信息暂时无法读取。", item->sourceCaptureCause);
    co_return trouble;
}

namespace {

// What the notice says of a capture that did not end as it should. Of a recording saved as possibly incomplete it says
// what the recording's page says, not only that a part was saved.
std::optional<std::string> troubleOf(const CaptureSnapshot& snapshot) {
    using enum CaptureStatus;
    if (!isOneOf(snapshot.status, interrupted, savedPartial, error))
        return std::nullopt;
    // The general words serve only when interruptionLabel() has nothing more exact to say.
    const auto fallback = snapshot.status == savedPartial ? incompleteCaptureNotice : statusLabel(snapshot.status);
    return interruptionLabel(snapshot).value_or(std::string(fallback));
}

// Keeps the notice to what is true now, leaving alone whatever else it has come to say.
void follow(Notice& notice, const std::optional<std::string>& now, const std::optional<std::string>& before) {
    // If a space notice was shown and the trouble passes, `now` is empty and the text still equals
    // `before`, so it is cleared. If another notice has replaced it meanwhile, the texts differ
    // and that one stays.
    if (now == before)
        return;
    if (now)
        notice.show(*now);
    else if (notice.text() == before)
        notice.clear();
}

} // namespace

void CaptureFlow::tellOfTrouble(const CaptureSnapshot& previous) {
    const auto& snapshot = controller_.snapshot();
    auto& notice = context_.notice;
    // When several of these change in one snapshot, a later call shows its text over an earlier
    // one, so what became of the capture as a whole is what remains.
    follow(notice, microphoneNotice(snapshot), microphoneNotice(previous));
    follow(notice, spaceNotice(snapshot), spaceNotice(previous));
    follow(notice, archiveNotice(snapshot), archiveNotice(previous));
    // Only a new status speaks, so details that change within the same status do not bring the
    // notice back.
    if (snapshot.status != previous.status)
        follow(notice, troubleOf(snapshot), troubleOf(previous));
}

} // namespace orvane

#include "moc_CaptureFlow.cpp"
