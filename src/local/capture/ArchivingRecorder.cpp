/*
 * Runs a capture from start to saved recording on one serial executor, which is why most of the
 * state needs no lock. A start, pause or resume runs as a transition job that a stop can cancel.
 * Beside it, a pump job moves queued audio and a monitor job watches free space. Each of them
 * publishes a snapshot under a mutex, the one piece of state that readers on other threads share.
 */
#include "local/capture/ArchivingRecorder.h"

#include "base/Log.h"
#include "core/capture/CaptureStorage.h"
#include "core/library/RecordingTitle.h"
#include "platform/process/Memory.h"

#include <cerrno>

namespace orvane {

namespace {

using enum CaptureStatus;

constexpr Duration pumpInterval = 20ms;
// A recording of hours frees on its writing threads about as much as it keeps, and the allocator holds the freed
// pages in those threads' heaps unless they are handed back.
constexpr double memoryReturnSeconds = 60;

} // namespace

std::string captureTitle(Date start) {
    return RecordingTitle::untitled(start).value();
}

std::optional<CaptureInterruption> unwritableInterruption(const std::exception& error) {
    if (isOutOfSpace(error))
        return CaptureInterruption::lowDisk;
    if (isReadOnlyFileSystem(error))
        return CaptureInterruption::readOnlyLibrary;
    if (isCutOffFileSystem(error))
        return CaptureInterruption::libraryCutOff;
    // The database's word for a lock that another program held past the busy timeout.
    if (errnoOf(error) == EBUSY)
        return CaptureInterruption::libraryBusy;
    return std::nullopt;
}

CaptureInterruption interruptionOfFailedWrite(const std::exception& error) {
    if (const auto unwritable = unwritableInterruption(error))
        return *unwritable;
    return isError(error, CaptureStorageError::resourceLimit) ? CaptureInterruption::resourceLimit
                                                              : CaptureInterruption::storage;
}

ArchivingRecorder::ArchivingRecorder(std::shared_ptr<CaptureLibrary> library, const CaptureRecorderOptions& options)
    : library_(std::move(library)),
      tee_(options.realtimeTee ? options.realtimeTee : std::make_shared<CaptureTee>()),
      space_(options.space.value_or(CaptureSpace::volume(library_->paths().root()))),
      executor_(makeSerialExecutor("capture", options.clock)) {}

Task<> ArchivingRecorder::start(Uuid intent, Uuid sessionID) {
    return runOn(executor_, requestStart(intent, sessionID));
}

Task<> ArchivingRecorder::pause() {
    return runOn(executor_, requestPause());
}

Task<> ArchivingRecorder::resume() {
    return runOn(executor_, requestResume());
}

Task<std::optional<LocalRecording>> ArchivingRecorder::stop(std::optional<Uuid> intent) {
    // Shielded, because a stop given up halfway by its caller would leave the capture ended but
    // not saved.
    return runOn(executor_, shielded(requestStop(intent)));
}

void ArchivingRecorder::resetQuiet() {
    spawnLogged(executor_, restartQuietCount());
}

Task<> ArchivingRecorder::restartQuietCount() {
    quiet_.reset();
    publish();
    co_return;
}

CaptureSnapshot ArchivingRecorder::snapshot() const {
    auto result = [&] {
        const std::scoped_lock lock(snapshotMutex_);
        return snapshot_;
    }();
    // Called after the lock is released, on a private copy, so a slow reader does not hold up a
    // publish.
    describeNow(result);
    return result;
}

void ArchivingRecorder::publish() {
    auto snapshot = machine_.snapshot();
    snapshot.remainingMinutes = remainingMinutes_;
    snapshot.quietSeconds = quiet_.quietSeconds();
    describe(snapshot);
    // The snapshot is assembled before the lock is taken, so a reader waits for no more than the
    // move.
    const std::scoped_lock lock(snapshotMutex_);
    snapshot_ = std::move(snapshot);
}

// A transition is a job of its own, so that a stop can cancel it and wait for it.
Task<> ArchivingRecorder::runTransition(Task<> transition) {
    publish();
    transition_ = spawnLogged(executor_, std::move(transition));
    co_await transition_.join();
    publish();
}

Task<> ArchivingRecorder::requestStart(Uuid intent, Uuid sessionID) {
    // The cancelled intent is kept after a match, so a repeated start with it is refused as well.
    if (cancelledIntent_ == intent || isBusy() || !mayOpenInput())
        co_return;
    const auto token = machine_.requestStart(sessionID);
    if (!token)
        co_return;
    remainingMinutes_.reset();
    quiet_ = {};
    co_await runTransition(beginAndMonitor(*token, sessionID));
}

Task<> ArchivingRecorder::beginAndMonitor(Uuid token, Uuid sessionID) {
    co_await beginCapture(token, sessionID);
    // The start may have been refused or interrupted, and then there is nothing to watch. The
    // monitor is a job of its own that keeps running through a pause, which is why a resume does
    // not start another.
    if (machine_.status() == recording)
        spaceMonitor_ = spawnLogged(executor_, monitorSpace());
}

Task<> ArchivingRecorder::requestPause() {
    if (machine_.status() == recording && !isBusy())
        co_await runTransition(pauseRun());
}

Task<> ArchivingRecorder::requestResume() {
    if (isBusy() || !mayOpenInput())
        co_return;
    if (const auto token = machine_.resume())
        co_await runTransition(resumeRun(*token));
}

Task<std::optional<LocalRecording>> ArchivingRecorder::requestStop(std::optional<Uuid> intent) {
    // Noted before the check for a stop in progress, so that a second stop, which returns nothing,
    // still blocks the start that belongs to its intent.
    if (intent)
        cancelledIntent_ = intent;
    if (std::exchange(stopping_, true))
        co_return std::nullopt;
    // Runs on each way out, including an exception. Without it `isBusy` would stay true and refuse
    // every later start, pause and resume.
    const ScopeExit done([this] {
        stopping_ = false;
        publish();
    });
    // Cancelled before `endCapture`, which waits for the transition to end.
    transition_.cancel();
    if (!co_await endCapture())
        co_return std::nullopt;

    tee_->finish();
    spaceMonitor_.cancel();
    // Waiting for the monitor comes before the reset, since its last pass could otherwise write an
    // estimate back.
    co_await spaceMonitor_.join();
    remainingMinutes_.reset();
    co_return save();
}

std::optional<LocalRecording> ArchivingRecorder::save() {
    if (!machine_.finalize())
        return std::nullopt;
    publish();
    try {
        // A library whose mount was lost and is back is reached again; one that is still away fails here.
        library_->reattach();
        reopenArchiveIfCutOff();
        const auto result = commit();
        // Released only once the commit has succeeded. If the commit throws, the archive is still
        // held for the next attempt.
        releaseArchive();
        machine_.saved(result.captureKind != CaptureSaveKind::complete);
        return result;
    } catch (const std::exception& error) {
        saveFailed(error);
        return std::nullopt;
    }
}

void ArchivingRecorder::saveFailed(const std::exception& error) {
    // Errors other than noClosedAudio keep the archive, so a later stop can try again.
    // noClosedAudio means that there is nothing to commit, and the archive is let go whatever the
    // attempt to discard it gives.
    if (!isError(error, CaptureStorageError::noClosedAudio)) {
        logError("capture", "cannot save: {}", error.what());
        return machine_.failed(unwritableInterruption(error).value_or(CaptureInterruption::codec));
    }
    const bool discarded = outcomeOf([&] { return discardIfEmpty(); }).value_or(false);
    releaseArchive();
    // Counted frames mean that audio was taken and then lost, which is shown as an error and not
    // as an empty capture.
    if (discarded && machine_.frames() == 0)
        return machine_.discardedEmpty();
    // The only chunk was lost, and no further stop could save it.
    failWithoutSession(CaptureInterruption::storage);
}

void ArchivingRecorder::failWithoutSession(CaptureInterruption reason) {
    spaceMonitor_.cancel();
    remainingMinutes_.reset();
    // A fresh state machine drops the old session, and the failure is then set on the new one.
    machine_ = {};
    machine_.failed(reason);
}

void ArchivingRecorder::accept(const CapturePacket& packet) {
    // Read before the machine counts the packet, so the tee learns where the packet begins: after
    // 48,000 counted frames the next one is offered at 48,000.
    const auto start = machine_.frames();
    level_ = std::max(level_, packet.peak());
    machine_.accept(packet.frames(), level_, machine_.generation());
    quiet_.accept(packet.samples(), packet.seconds());
    tee_->offer(packet, start);
    if ((secondsSinceMemoryReturn_ += packet.seconds()) >= memoryReturnSeconds) {
        secondsSinceMemoryReturn_ = 0;
        returnFreedMemoryInBackground();
    }
}

void ArchivingRecorder::startPump() {
    pump_ = spawnLogged(executor_, pump());
}

Task<> ArchivingRecorder::stopPump() {
    // The cancellation happens when this is called, and the returned task only waits for the pump
    // to end.
    pump_.cancel();
    return pump_.join();
}

Task<> ArchivingRecorder::pump() {
    while (true) {
        co_await checkCancelled();
        // The level covers one pass, so a loud packet does not linger in later snapshots.
        level_ = 0;
        const bool isBehind = consume();
        publish();
        // Consuming may itself have ended the recording, for example through a failed write. The
        // pump then closes the input and finishes.
        if (machine_.status() != recording)
            co_return co_await closeInput();
        // With more audio waiting the pump skips the sleep but still gives up its turn, so that a
        // stop queued on the same executor gets in.
        co_await (isBehind ? yieldTurn() : sleepFor(pumpInterval));
    }
}

Task<> ArchivingRecorder::monitorSpace() {
    while (isOneOf(machine_.status(), requesting, recording, paused)) {
        const auto status = CaptureSpace::status(space_.available(), bytesPerSecond());
        remainingMinutes_ = status.remainingMinutes;
        // A paused capture only has its estimate refreshed, and is interrupted for space once it
        // records again.
        if (status.exhausted && machine_.status() == recording)
            interruptForSpace();
        publish();
        co_await sleepFor(space_.interval);
        co_await checkCancelled();
    }
    remainingMinutes_.reset();
    publish();
}

} // namespace orvane
