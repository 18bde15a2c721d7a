#include "local/capture/CaptureRecorder.h"

#include "base/Log.h"

namespace orvane {

namespace {

using enum CaptureStatus;

constexpr Duration pumpInterval = 20ms;

CaptureInterruption startFailure(const std::exception& error) {
    if (isCancelled(error))
        return CaptureInterruption::cancelled;
    return isError(error, CaptureInputError::unsupportedFormat) ? CaptureInterruption::formatChanged
                                                                : CaptureInterruption::noDevice;
}

RealtimeGapReason gapOfFailedInput(const std::exception& error) {
    return isCancelled(error) ? RealtimeGapReason::cancelled : RealtimeGapReason::format;
}

} // namespace

CaptureRecorder::CaptureRecorder(std::shared_ptr<MicrophonePermissionClient> permission,
                                 std::shared_ptr<MicrophoneBackend> backend, std::shared_ptr<CaptureLibrary> library,
                                 CaptureRecorderOptions options)
    : permission_(std::move(permission)),
      backend_(std::move(backend)),
      library_(std::move(library)),
      realtime_(options.realtimeTee != nullptr),
      tee_(realtime_ ? options.realtimeTee : std::make_shared<CaptureTee>()),
      space_(options.space.value_or(CaptureSpace::volume(library_->paths().root()))),
      executor_(makeSerialExecutor("capture", options.clock)) {}

CaptureRecorder::~CaptureRecorder() {
    executor_->drain();
    if (queue_)
        queue_->close();
}

Task<> CaptureRecorder::start(Uuid intent, Uuid sessionID) {
    return runOn(executor_, requestStart(intent, sessionID));
}

Task<> CaptureRecorder::pause() {
    return runOn(executor_, requestPause());
}

Task<> CaptureRecorder::resume() {
    return runOn(executor_, requestResume());
}

Task<std::optional<LocalRecording>> CaptureRecorder::stop(std::optional<Uuid> intent) {
    return runOn(executor_, shielded(requestStop(intent)));
}

void CaptureRecorder::resetQuiet() {
    spawnLogged(executor_, restartQuietCount());
}

Task<> CaptureRecorder::restartQuietCount() {
    quiet_.reset();
    publish();
    co_return;
}

CaptureSnapshot CaptureRecorder::snapshot() const {
    const std::scoped_lock lock(snapshotMutex_);
    return snapshot_;
}

void CaptureRecorder::publish() {
    auto snapshot = machine_.snapshot();
    if (queue_)
        snapshot.microphoneRoute = queue_->microphoneRoute();
    if (snapshot.microphoneRoute.isUnavailable())
        snapshot.level = 0;
    snapshot.remainingMinutes = remainingMinutes_;
    snapshot.quietSeconds = quiet_.quietSeconds();
    const std::scoped_lock lock(snapshotMutex_);
    snapshot_ = std::move(snapshot);
}

// A transition is a job of its own, so that a stop can cancel it and wait for it.
Task<> CaptureRecorder::runTransition(Task<> transition) {
    publish();
    transition_ = spawnLogged(executor_, std::move(transition));
    co_await transition_.join();
    publish();
}

Task<> CaptureRecorder::requestStart(Uuid intent, Uuid sessionID) {
    if (cancelledIntent_ == intent || isBusy())
        co_return;
    const auto token = machine_.requestStart(sessionID);
    if (!token)
        co_return;
    inputInterrupted_ = missedInput_ = false;
    remainingMinutes_.reset();
    quiet_ = {};
    co_await runTransition(beginCapture(*token, sessionID));
}

Task<> CaptureRecorder::beginCapture(Uuid token, Uuid sessionID) {
    const auto opened = co_await attempt(openArchive(token, sessionID));
    if (!opened) {
        const auto& error = exceptionOf(opened.error());
        logWarning("capture", "cannot start: {}", error.what());
        tee_->interrupt(gapOfFailedInput(error));
        machine_.reject(startFailure(error), token);
    }
    if (machine_.status() != recording) {
        co_await closeInput();
        queue_.reset();
        co_return;
    }
    tee_->configure(writer_->manifest().format());
    pump_ = spawnLogged(executor_, pump());
    spaceMonitor_ = spawnLogged(executor_, monitorSpace());
}

Task<> CaptureRecorder::openArchive(Uuid token, Uuid sessionID) {
    std::optional refusal = CaptureInterruption::lowDisk;
    if (space_.allowsStart())
        refusal = co_await microphoneRefusal(permission_);
    co_await checkCancelled();
    if (refusal) {
        tee_->interrupt(RealtimeGapReason::cancelled);
        co_return machine_.reject(*refusal, token);
    }
    const auto format = co_await openInput(token, std::nullopt);
    const bool created = bestEffort("capture", [&] {
        writer_.emplace(library_->paths(), sessionID, format, captureTitle(Date::now()), library_->liveAudio());
    });
    if (!created) {
        tee_->interrupt(RealtimeGapReason::format);
        co_return machine_.reject(CaptureInterruption::storage, token);
    }
    machine_.began(format, token);
}

Task<CaptureFormat> CaptureRecorder::openInput(Uuid token, std::optional<CaptureFormat> format) {
    co_await checkCancelled();
    queue_ = std::make_shared<CaptureBufferQueue>(token, realtime_, format);
    const auto deviceFormat = co_await backend_->start(queue_);
    co_return queue_->sessionFormat().value_or(deviceFormat);
}

// A backend that fails to stop must not keep the audio from being saved.
Task<> CaptureRecorder::closeInput() {
    if (!queue_)
        co_return;
    queue_->close();
    if (const auto stopped = co_await attempt(shielded(backend_->stop())); !stopped)
        logWarning("capture", "cannot close the microphone: {}", exceptionOf(stopped.error()).what());
}

// A closed queue holds no more than one pass takes.
Task<> CaptureRecorder::endRun() {
    queue_->close();
    pump_.cancel();
    co_await pump_.join();
    co_await closeInput();
    consume();
}

Task<> CaptureRecorder::requestPause() {
    if (machine_.status() == recording && !isBusy())
        co_await runTransition(pauseRun());
}

Task<> CaptureRecorder::pauseRun() {
    co_await endRun();
    if (bestEffort("capture", [&] { writer_->checkpoint(); })) {
        machine_.pause();
        tee_->pause(true);
    } else {
        inputInterrupted_ = true;
        tee_->interrupt(RealtimeGapReason::recovery);
        machine_.failed(CaptureInterruption::storage);
    }
}

Task<> CaptureRecorder::requestResume() {
    if (isBusy())
        co_return;
    if (const auto token = machine_.resume())
        co_await runTransition(resumeRun(*token));
}

Task<> CaptureRecorder::resumeRun(Uuid token) {
    const auto format = co_await attempt(openInput(token, writer_->manifest().format()));
    if (format) {
        machine_.began(*format, token);
        tee_->pause(false);
        pump_ = spawnLogged(executor_, pump());
        co_return;
    }
    const auto& error = exceptionOf(format.error());
    if (isCancelled(error) && stopping_) {
        machine_.cancelRequest();
    } else {
        logWarning("capture", "cannot resume: {}", error.what());
        inputInterrupted_ = true;
        tee_->interrupt(gapOfFailedInput(error));
        machine_.failed(isCancelled(error) ? CaptureInterruption::cancelled : CaptureInterruption::formatChanged);
    }
    co_await closeInput();
}

Task<std::optional<LocalRecording>> CaptureRecorder::requestStop(std::optional<Uuid> intent) {
    if (intent)
        cancelledIntent_ = intent;
    if (std::exchange(stopping_, true))
        co_return std::nullopt;
    const ScopeExit done([this] {
        stopping_ = false;
        publish();
    });
    if (queue_)
        queue_->close();
    transition_.cancel();
    co_await transition_.join();
    if (!writer_)
        co_return std::nullopt;

    co_await endRun();
    tee_->finish();
    spaceMonitor_.cancel();
    co_await spaceMonitor_.join();
    remainingMinutes_.reset();
    co_return save();
}

std::optional<LocalRecording> CaptureRecorder::save() {
    if (!machine_.finalize())
        return std::nullopt;
    publish();
    try {
        const auto result = commit();
        library_->scheduleCleanup(writer_->cleanupPlan());
        writer_.reset();
        queue_.reset();
        machine_.saved(result.captureKind != CaptureSaveKind::complete);
        return result;
    } catch (const std::exception& error) {
        saveFailed(error);
        return std::nullopt;
    }
}

LocalRecording CaptureRecorder::commit() {
    const auto evidence = writer_->prepareFinal(inputInterrupted_ || missedInput_);
    const auto& manifest = writer_->manifest();
    const auto& faults = library_->paths().faults();
    faults.reach(CaptureFault::beforeLibraryCommit);
    auto result = library_->commitCapture(manifest.id(), manifest.title(),
                                          manifest.isPartial() ? CaptureSaveKind::partial : CaptureSaveKind::complete);
    if (evidence)
        bestEffort("capture", [&] { library_->recordCaptureAssetEvidence(*evidence); });
    faults.reach(CaptureFault::afterLibraryCommit);
    return result;
}

void CaptureRecorder::saveFailed(const std::exception& error) {
    const bool discarded = isError(error, CaptureStorageError::noClosedAudio) &&
                           outcomeOf([&] { return writer_->discardIfEmpty(); }).value_or(false);
    if (!discarded) {
        logError("capture", "cannot save: {}", error.what());
        return machine_.failed(CaptureInterruption::codec);
    }
    writer_.reset();
    queue_.reset();
    if (machine_.frames() == 0)
        return machine_.discardedEmpty();
    // The only chunk was lost. No session stays behind, since no further stop could save it.
    machine_ = {};
    machine_.failed(CaptureInterruption::storage);
}

Task<> CaptureRecorder::pump() {
    while (true) {
        co_await checkCancelled();
        const bool isBehind = consume() == queue_->capacity();
        publish();
        if (machine_.status() != recording)
            co_return co_await closeInput();
        co_await (isBehind ? yieldTurn() : sleepFor(pumpInterval));
    }
}

// One pass over the queue, which gives the number of packets taken. It never waits, so nothing cuts it short.
std::size_t CaptureRecorder::consume() {
    if (machine_.status() != recording)
        return 0;
    if (queue_->inputLost() && !std::exchange(missedInput_, true))
        tee_->markSourceGap();
    try {
        const auto taken = drainQueue();
        if (const auto reason = queue_->interruption(); reason && queue_->count() == 0) {
            const bool overflowed = reason == CaptureInterruption::queueOverflow;
            tee_->interrupt(overflowed ? RealtimeGapReason::overflow : RealtimeGapReason::format);
            writer_->checkpoint();
            interrupt(*reason);
        }
        return taken;
    } catch (const std::exception& error) {
        logError("capture", "cannot write: {}", error.what());
        tee_->interrupt(RealtimeGapReason::recovery);
        bestEffort("capture", [&] { writer_->checkpoint(); });
        const bool isFull = isError(error, CaptureStorageError::resourceLimit);
        interrupt(isFull ? CaptureInterruption::resourceLimit : CaptureInterruption::storage);
        return 0;
    }
}

std::size_t CaptureRecorder::drainQueue() {
    float level = 0;
    std::size_t taken = 0;
    for (; taken < queue_->capacity(); ++taken) {
        const auto packet = queue_->pop();
        if (!packet)
            break;
        const auto start = machine_.frames();
        writer_->append(*packet);
        level = std::max(level, packet->peak());
        machine_.accept(packet->frames(), level, queue_->generation());
        quiet_.accept(packet->samples(), packet->seconds());
        tee_->offer(*packet, start);
    }
    return taken;
}

void CaptureRecorder::interrupt(CaptureInterruption reason) {
    inputInterrupted_ = true;
    machine_.interrupt(reason, queue_->generation());
}

Task<> CaptureRecorder::monitorSpace() {
    while (isOneOf(machine_.status(), requesting, recording, paused)) {
        const auto status = CaptureSpace::status(space_.available(), writer_->manifest().format().bytesPerSecond());
        remainingMinutes_ = status.remainingMinutes;
        if (status.exhausted && machine_.status() == recording)
            queue_->interrupt(CaptureInterruption::lowDisk, machine_.generation());
        publish();
        co_await sleepFor(space_.interval);
    }
    remainingMinutes_.reset();
    publish();
}

} // namespace orvane
