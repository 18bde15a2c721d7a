#include "local/capture/CaptureRecorder.h"

#include "base/Log.h"

namespace orvane {

namespace {

using enum CaptureStatus;

// What one pass of the pump takes at most: four seconds of a 48 kHz microphone.
constexpr std::size_t packetsPerPass = 48;

CaptureInterruption startFailure(const std::exception& error) {
    if (isCancelled(error))
        return CaptureInterruption::cancelled;
    switch (errorCode<CaptureInputError>(error).value_or(CaptureInputError::noDevice)) {
    case CaptureInputError::unsupportedFormat:
        return CaptureInterruption::formatChanged;
    case CaptureInputError::noSoundServer:
        return CaptureInterruption::noSoundServer;
    case CaptureInputError::noDevice:
        return CaptureInterruption::noDevice;
    }
    std::unreachable();
}

RealtimeGapReason gapOfFailedInput(const std::exception& error) {
    return isCancelled(error) ? RealtimeGapReason::cancelled : RealtimeGapReason::format;
}

} // namespace

CaptureRecorder::CaptureRecorder(std::shared_ptr<MicrophonePermissionClient> permission,
                                 std::shared_ptr<MicrophoneBackend> backend, std::shared_ptr<CaptureLibrary> library,
                                 const CaptureRecorderOptions& options)
    : ArchivingRecorder(std::move(library), options),
      permission_(std::move(permission)),
      backend_(std::move(backend)) {}

CaptureRecorder::~CaptureRecorder() {
    executor_->drain();
    if (queue_)
        queue_->close();
}

void CaptureRecorder::describe(CaptureSnapshot& snapshot) {
    if (queue_) {
        snapshot.microphoneRoute = queue_->microphoneRoute();
        snapshot.soundServerAway = queue_->soundServerAway();
    }
    if (snapshot.microphoneRoute.isUnavailable())
        snapshot.level = 0;
    const std::scoped_lock lock(watchMutex_);
    watched_ = writer_ ? queue_ : nullptr;
}

void CaptureRecorder::describeNow(CaptureSnapshot& snapshot) const {
    const auto watched = [&] {
        const std::scoped_lock lock(watchMutex_);
        return watched_;
    }();
    if (!watched)
        return;
    if (const auto format = watched->sessionFormat())
        snapshot.archiveBehind = CaptureSnapshot::isArchiveBehind(format->seconds(watched->queuedFrames()));
    // The run ends once what waits is written, but what the microphone hears until then finds no room.
    snapshot.droppingAudio = watched->interruption() == CaptureInterruption::queueOverflow;
}

Task<> CaptureRecorder::beginCapture(Uuid token, Uuid sessionID) {
    inputInterrupted_ = missedInput_ = false;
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
    startPump();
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
    const auto created = outcomeOf([&] {
        // A library whose mount was lost and is back is reached again before the archive is made there.
        library_->reattach();
        writer_.emplace(library_->paths(), sessionID, format, captureTitle(Date::now()), library_->liveAudio());
    });
    if (!created) {
        const auto& error = exceptionOf(created.error());
        logError("capture", "cannot begin the archive: {}", error.what());
        tee_->interrupt(RealtimeGapReason::format);
        co_return machine_.reject(interruptionOfFailedWrite(error), token);
    }
    machine_.began(format, token);
}

Task<CaptureFormat> CaptureRecorder::openInput(Uuid token, std::optional<CaptureFormat> format) {
    co_await checkCancelled();
    queue_ = std::make_shared<CaptureBufferQueue>(token, format);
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

// What a lagging disk left in the queue goes into the archive before the run ends.
Task<> CaptureRecorder::endRun() {
    queue_->close();
    co_await stopPump();
    co_await closeInput();
    while (consume()) {
    }
}

Task<> CaptureRecorder::pauseRun() {
    co_await endRun();
    const auto kept = outcomeOf([&] { writer_->checkpoint(); });
    if (kept) {
        machine_.pause();
        tee_->pause(true);
        co_return;
    }
    const auto& error = exceptionOf(kept.error());
    logWarning("capture", "cannot keep the recording for a pause: {}", error.what());
    inputInterrupted_ = true;
    tee_->interrupt(RealtimeGapReason::recovery);
    machine_.failed(unwritableInterruption(error).value_or(CaptureInterruption::storage));
}

Task<> CaptureRecorder::resumeRun(Uuid token) {
    const auto format = co_await attempt(openInput(token, writer_->manifest().format()));
    if (format) {
        machine_.began(*format, token);
        tee_->pause(false);
        startPump();
        co_return;
    }
    const auto& error = exceptionOf(format.error());
    if (isCancelled(error) && isStopping()) {
        machine_.cancelRequest();
    } else {
        logWarning("capture", "cannot resume: {}", error.what());
        inputInterrupted_ = true;
        tee_->interrupt(gapOfFailedInput(error));
        machine_.failed(isCancelled(error) ? CaptureInterruption::cancelled : CaptureInterruption::formatChanged);
    }
    co_await closeInput();
}

Task<bool> CaptureRecorder::endCapture() {
    if (queue_)
        queue_->close();
    co_await transition().join();
    if (writer_) {
        co_await endRun();
        // What waited behind a write that failed, which may work now that there is room again.
        bestEffort("capture", [&] { catchUp(); });
    }
    co_return writer_.has_value() || cutOffArchive_.has_value();
}

void CaptureRecorder::releaseArchive() {
    writer_.reset();
    cutOffArchive_.reset();
    queue_.reset();
    waiting_.reset();
}

void CaptureRecorder::reopenArchiveIfCutOff() {
    if (writer_ && writer_->isCutOff()) {
        cutOffArchive_ = writer_->manifest().id();
        // Its seals behind the writing end first, and whatever of them reaches the folder now is read with the rest.
        writer_.reset();
    }
    if (!cutOffArchive_)
        return;
    // A journal write that the loss cut short left the file that was to replace the journal, as a death does.
    bestEffort("capture", [&] { library_->paths().removeInterruptedWrites(LibraryFolder::CaptureJournals); });
    writer_.emplace(CaptureWriter::reopen(library_->paths(), *cutOffArchive_));
    cutOffArchive_.reset();
    logWarning("capture", "the archive is taken up again from the library's folder, with {} chunks",
               writer_->manifest().chunks().size());
    // What waited behind the failed write is not in the archive, which takes no more audio once reopened.
    inputInterrupted_ = true;
    waiting_.reset();
}

LocalRecording CaptureRecorder::commit() {
    const auto evidence = writer_->prepareFinal(inputInterrupted_ || missedInput_);
    const auto& manifest = writer_->manifest();
    const auto& faults = library_->paths().faults();
    faults.reach(CaptureFault::beforeLibraryCommit);
    auto result = library_->commitCapture(manifest.id(), manifest.title(),
                                          manifest.isPartial() ? CaptureSaveKind::partial : CaptureSaveKind::complete,
                                          manifest.createdAt());
    if (evidence)
        bestEffort("capture", [&] { library_->recordCaptureAssetEvidence(*evidence); });
    faults.reach(CaptureFault::afterLibraryCommit);
    library_->scheduleCleanup(writer_->cleanupPlan());
    return result;
}

// The live text says for a while after each loss that the source had a gap.
void CaptureRecorder::tellLosses() {
    const std::pair told(queue_->generation(), queue_->losses());
    if (told.second > 0 && std::exchange(toldLosses_, told) != told)
        tee_->markSourceGap();
}

bool CaptureRecorder::consume() {
    if (machine_.status() != recording)
        return false;
    missedInput_ = missedInput_ || queue_->inputLost();
    tellLosses();
    try {
        const auto taken = drainQueue();
        if (const auto reason = queue_->interruption(); reason && queue_->count() == 0) {
            const bool overflowed = reason == CaptureInterruption::queueOverflow;
            tee_->interrupt(overflowed ? RealtimeGapReason::overflow : RealtimeGapReason::format);
            writer_->checkpoint();
            interrupt(*reason);
        }
        return taken == packetsPerPass;
    } catch (const std::exception& error) {
        logError("capture", "cannot write: {}", error.what());
        tee_->interrupt(RealtimeGapReason::recovery);
        bestEffort("capture", [&] { writer_->checkpoint(); });
        interrupt(interruptionOfFailedWrite(error));
        return false;
    }
}

// A packet leaves `waiting_` only once the archive has all of it.
std::size_t CaptureRecorder::drainQueue() {
    writer_->keepUp();
    std::size_t taken = 0;
    for (; taken < packetsPerPass; ++taken) {
        waiting_ = queue_->pop();
        if (!waiting_)
            break;
        writer_->append(*waiting_);
        accept(*std::exchange(waiting_, std::nullopt));
    }
    return taken;
}

void CaptureRecorder::catchUp() {
    if (!waiting_ && queue_)
        waiting_ = queue_->pop();
    while (waiting_) {
        writer_->append(*waiting_);
        waiting_ = queue_->pop();
    }
}

void CaptureRecorder::interrupt(CaptureInterruption reason) {
    inputInterrupted_ = true;
    machine_.interrupt(reason, queue_->generation());
}

} // namespace orvane
