/*
 * Runs one recorder with its input and mirrors the recorder's state in snapshot_. Starting,
 * pausing, stopping and the poll loop all hand new state to publish(), which holds off sleep while
 * recording, refreshes the busy flag in Activity and then emits the change. Two futures keep the
 * order: transition_ is open while a start, pause or resume runs, and toggled_ chains the toggles
 * one behind another. A stop does not queue behind them; it reaches the recorder first and waits
 * for the transition afterwards.
 */
#include "app/capture/CaptureController.h"

#include "app/Activity.h"
#include "app/capture/CaptureTexts.h"
#include "app/desktop/LoginManager.h"
#include "base/Log.h"
#include "local/capture/CaptureRecorder.h"
#include "local/capture/NativeMicrophoneBackend.h"
#include "local/capture/SourceCaptureRecorder.h"
#include "local/capture/SystemAudioCapture.h"

namespace orvane {

namespace {

using enum CaptureStatus;

constexpr Duration pollInterval = 100ms;
// While the recorder is behind, redrawing the meter would only take the processor from it.
constexpr Duration backloggedInterval = 500ms;

} // namespace

CaptureController::CaptureController(const AppContext& context)
    : context_(context), loginManager_(std::make_unique<LoginManager>()) {
    // A new Future is unsettled. Left so, transition_ would make the idle controller look busy and
    // refuse each start, and the first toggle would wait on toggled_ without end.
    transition_.resolve();
    toggled_.resolve();
    connect(loginManager_.get(), &LoginManager::willSleep, this, [this] {
        if (input_)
            input_->willSleep();
    });
}

CaptureController::~CaptureController() = default;

// An error counts only when it has a session: there may be audio to save, so another stop is
// allowed. An error without one leaves the controller free for the next start.
bool CaptureController::isUnsaved() const {
    return isOneOf(snapshot_.status, requesting, recording, paused, interrupted) ||
           (snapshot_.status == error && snapshot_.sessionID);
}

bool CaptureController::isBusy() const {
    return transitioning() || stopping_ || isUnsaved() || snapshot_.status == finalizing;
}

// The transition is tested too, so that a stop can overtake a start before the snapshot shows it.
// Finalizing keeps isBusy() true but cannot be stopped again.
bool CaptureController::canStop() const {
    return !stopping_ && (transitioning() || isUnsaved());
}

Task<> CaptureController::begin(std::shared_ptr<CaptureLibrary> library, Uuid sessionID,
                                std::shared_ptr<CaptureTee> realtimeTee) {
    const auto backend = std::make_shared<NativeMicrophoneBackend>();
    const CaptureRecorderOptions options{std::move(realtimeTee), context_.services.captureSpace};
    // The backend goes to the recorder and, as the input, to start(), so that flush() and
    // willSleep() reach the very object that the recorder was given.
    return start(std::make_shared<CaptureRecorder>(std::make_shared<NativeMicrophonePermission>(), backend,
                                                   std::move(library), options),
                 backend, sessionID);
}

Task<> CaptureController::beginSource(SourceCaptureTarget target, std::shared_ptr<CaptureLibrary> library,
                                      Uuid sessionID, std::shared_ptr<CaptureTee> realtimeTee) {
    const auto backend = std::make_shared<SystemAudioCapture>(target);
    const CaptureRecorderOptions options{std::move(realtimeTee), context_.services.captureSpace};
    return start(std::make_shared<SourceCaptureRecorder>(target.selection,
                                                         std::make_shared<NativeMicrophonePermission>(), backend,
                                                         std::move(library), options),
                 backend, sessionID);
}

template <class Recorder>
Task<> CaptureController::start(std::shared_ptr<Recorder> recorder, std::shared_ptr<CaptureInput> input,
                                Uuid sessionID) {
    if (isBusy())
        co_return;
    // Opens the transition before anything suspends, so a second start finds the controller busy.
    // It also has to precede poll(), whose loop ends as soon as isBusy() is false.
    const auto transition = beginTransition();
    intent_ = Uuid::random();
    recorder_ = recorder;
    input_ = std::move(input);
    publish(recorder->snapshot());
    // A loop left from the capture before can serve this one, because it reads recorder_ afresh on
    // each pass.
    if (!polling_.isRunning())
        polling_ = spawnLogged(context_.executor, poll());
    co_await recorder->start(intent_, sessionID);
    publish(recorder->snapshot());
}

Task<> CaptureController::togglePause() {
    if (stopping_ || !isOneOf(snapshot_.status, recording, paused))
        co_return;
    ++askedToggles_;
    // Each toggle takes the future of the one before and leaves its own. Of three clicks, the
    // second waits for the first and the third for the second, so they act in the order they were
    // asked for.
    const auto before = std::exchange(toggled_, Future<>());
    const ScopeExit toggled([this, done = toggled_] {
        --askedToggles_;
        done.resolve();
    });
    co_await before;
    if (std::exchange(pauseTakenBack_, false))
        co_return;
    // A loop, since another transition may have begun by the time this coroutine resumes.
    while (transitioning())
        co_await transition_;
    // Checked again because a stop or an interruption may have come during the waits.
    if (stopping_ || !isOneOf(snapshot_.status, recording, paused))
        co_return;
    const auto transition = beginTransition();
    if (snapshot_.status == paused) {
        co_await recorder_->resume();
    } else {
        // Held until the sources have stopped, or the pause is taken back.
        const auto held = co_await attempt(input_->flush());
        if (isPauseTakenBack())
            co_return;
        co_await recorder_->pause();
    }
    publish(recorder_->snapshot());
}

// A resume asked for before the pause it follows has stopped the sources takes that pause back, and the capture goes
// on as if neither was asked for: clicks that waited for a program which was stopped reach it together as it goes on,
// so the time between them is that moment, and a pause and a resume would only lose what is heard while the sources
// are stopped and opened again. So too where a stop was asked for since: it keeps what was heard until then, which
// the pause would cut off.
bool CaptureController::isPauseTakenBack() {
    // The count includes the pause that asks, so 2 means that another toggle waits behind it. With
    // three clicks, the first two cancel each other through pauseTakenBack_, and the third finds a
    // count of 1 and pauses.
    if (askedToggles_ < 2 || snapshot_.status != recording)
        return false;
    pauseTakenBack_ = true;
    logInfo("capture", "a resume asked for before the pause had stopped the sources takes the pause back");
    return true;
}

Task<std::optional<LocalRecording>> CaptureController::stop() {
    if (!canStop())
        co_return std::nullopt;
    stopping_ = true;
    announce();
    const ScopeExit stopped([this] {
        stopping_ = false;
        announce();
    });
    // Held until the sources have stopped.
    Outcome<ScopeExit> held;
    if (snapshot_.status == recording)
        held = co_await attempt(input_->flush());
    // The recorder is told before transition_ is awaited; the other way round, a stop would sit
    // out the whole start that it is meant to cancel. The wait then lets that start or toggle
    // finish before the last snapshot is published.
    auto result = co_await recorder_->stop(intent_);
    co_await transition_;
    publish(recorder_->snapshot());
    co_return result;
}

// The caller must keep the result for as long as the transition lasts, for destroying it settles
// the future. It resolves before it announces, as announce() reads isBusy() and would otherwise
// still count the transition.
ScopeExit CaptureController::beginTransition() {
    transition_ = {};
    announce();
    return ScopeExit([this] {
        transition_.resolve();
        announce();
    });
}

void CaptureController::publish(CaptureSnapshot snapshot) {
    if (snapshot == snapshot_)
        return;
    const auto previous = std::exchange(snapshot_, std::move(snapshot));
    // A pause gives up the hold on sleep and a resume takes a new one. Further snapshots while
    // recording keep the hold they have.
    if (snapshot_.status != recording)
        awake_.reset();
    else if (!awake_)
        awake_ = loginManager_->keepAwake("Orvane audio recording");
    announce();
    Q_EMIT published(previous);
}

void CaptureController::announce() {
    context_.activity.setFlag(&ActivityFacts::captureBusy, isBusy());
    notify();
}

Task<> CaptureController::poll() {
    Instant settled{};
    while (isBusy()) {
        const auto now = co_await currentTime();
        auto next = recorder_->snapshot();
        const bool isSameRun =
            next.status == recording && snapshot_.status == recording && next.generation == snapshot_.generation;
        // While backlogged, a publish at 0 ms holds back changes of the same run until 500 ms,
        // though the loop still looks about every 100 ms. A new status or generation goes out at
        // once, and without a backlog so does any change.
        if (next != snapshot_ && (now >= settled || !isSameRun || !isBacklogged())) {
            publish(std::move(next));
            settled = now + backloggedInterval;
        }
        watchQuiet();
        co_await sleepUntil(now + pollInterval);
    }
}

bool CaptureController::isBacklogged() const {
    const auto* recorder = dynamic_cast<const SourceCaptureRecorder*>(recorder_.get());
    return recorder && recorder->pollingSnapshot().backlogged;
}

bool CaptureController::continuesAfterClose() const {
    // Comparing sessions keeps a choice made for one capture from carrying over to the next.
    return backgroundSession_ && backgroundSession_ == snapshot_.sessionID && isBusy();
}

void CaptureController::setContinuesAfterClose(bool continues) {
    if (!continues)
        set(backgroundSession_, std::nullopt);
    else if (!stopping_ && !transitioning() && isOneOf(snapshot_.status, recording, paused))
        set(backgroundSession_, snapshot_.sessionID);
}

std::optional<double> CaptureController::quietRemaining() const {
    if (!quietLimit_ || stopping_ || snapshot_.status != recording)
        return std::nullopt;
    // With a limit of 300 and 290 seconds of quiet, 10 remain. Beyond the limit the result stays
    // at 0, which watchQuiet() compares for equality.
    const double remaining = std::max(*quietLimit_ - snapshot_.quietSeconds, 0.0);
    return remaining <= QuietCaptureMonitor::lead(*quietLimit_) ? std::optional(remaining) : std::nullopt;
}

std::optional<std::string> CaptureController::quietNotice() const {
    return quietRemaining().transform(
        [this](double remaining) { return orvane::quietNotice(snapshot_.quietSeconds, remaining); });
}

void CaptureController::watchQuiet() {
    const auto remaining = quietRemaining();
    // Remembers whether the countdown ran at the last poll, so the reminder comes only as it
    // starts. Once speech or keepRecording() ends it, a later countdown reminds again.
    if (!std::exchange(remindedQuiet_, remaining.has_value()) && remaining)
        Q_EMIT quietReminder();
    // An empty optional does not equal 0, so nothing is emitted outside a countdown.
    if (remaining == 0)
        Q_EMIT quietLimitReached();
}

void CaptureController::keepRecording() {
    if (snapshot_.status == recording && snapshot_.quietSeconds > 0)
        recorder_->resetQuiet();
}

} // namespace orvane

#include "moc_CaptureController.cpp"
