/*
 * Moves packets from a backend's queue through a pipeline into an archive, and turns a failure on
 * either side into the reason the capture stops. A start checks for refusals, makes the pipeline,
 * opens an epoch, waits for the sources and then starts the pump. A pause or an end closes the
 * queue, stops the pump and the backend, drains what is left and closes the epoch. Each resume
 * brings a new queue and a new epoch to the same pipeline. Draining happens only while the
 * machine's status is recording, so a failure that ends this status also ends the consuming. The
 * figures for callers are copied under reportMutex_.
 */
#include "local/capture/SourceCaptureRecorder.h"

#include "base/Log.h"
#include "local/capture/SourceCaptureCommit.h"

namespace orvane {

namespace {

using Reason = CaptureInterruption;

constexpr auto recording = CaptureStatus::recording;
// Both the most that one consume() takes and the mark for a backlog: with 64 packets queued
// pollingSnapshot() reports one, with 63 it does not.
constexpr std::size_t packetsPerRound = 64;
constexpr std::size_t everyPacket = SIZE_MAX;
// At a look every 10 ms, a source that is late gets about 50 looks at most before the start gives
// up on it.
constexpr Duration sourceWait = 500ms;
constexpr Duration sourcePollInterval = 10ms;

// Several errors share one reason, so the error itself is kept in firstSourceError_ as well. There
// is no default case, which lets a compiler warn when an enumerator is added; a value without a
// case would reach std::unreachable(), which is undefined behaviour.
Reason interruptionOf(SourceCaptureError error) {
    using enum SourceCaptureError;
    switch (error) {
    case invalidSelection:
    case invalidClock:
    case invalidFormat:
    case staleEpoch:
    case discontinuity:
        return Reason::formatChanged;
    case invalidSamples:
        return Reason::invalidSamples;
    case missingSource:
    case disconnected:
        return Reason::disconnected;
    case resourceLimit:
        return Reason::resourceLimit;
    case unavailable:
        return Reason::noDevice;
    case denied:
        return Reason::denied;
    case cancelled:
        return Reason::cancelled;
    case sleep:
        return Reason::sleep;
    case lowDisk:
        return Reason::lowDisk;
    }
    std::unreachable();
}

RealtimeGapReason gapOf(const SourceCaptureBufferSnapshot& buffer) {
    return buffer.queueOverflow() ? RealtimeGapReason::overflow : RealtimeGapReason::format;
}

} // namespace

SourceCaptureRecorder::SourceCaptureRecorder(CaptureSourceSelection selection,
                                             std::shared_ptr<MicrophonePermissionClient> permission,
                                             std::shared_ptr<SourceCaptureBackend> backend,
                                             std::shared_ptr<CaptureLibrary> library,
                                             const CaptureRecorderOptions& options)
    : ArchivingRecorder(std::move(library), options),
      selection_(std::move(selection)),
      permission_(std::move(permission)),
      backend_(std::move(backend)) {
    publish();
}

SourceCaptureRecorder::~SourceCaptureRecorder() {
    // Work on the executor may still replace or reset queue_, so it is drained before the pointer
    // is read. The queue is null when no epoch was started or the archive was released.
    executor_->drain();
    if (queue_)
        queue_->close();
}

SourceCaptureRecorder::PollingSnapshot SourceCaptureRecorder::pollingSnapshot() const {
    // The count of queued packets is the one that the last describe() stored, not the queue's
    // length at this moment.
    return {snapshot(), health().queuedPackets >= packetsPerRound};
}

SourceCaptureRecorder::Health SourceCaptureRecorder::health() const {
    const std::scoped_lock lock(reportMutex_);
    return health_;
}

std::optional<SourceCaptureRecorder::SaveMetrics> SourceCaptureRecorder::lastSave() const {
    const std::scoped_lock lock(reportMutex_);
    return lastSave_;
}

void SourceCaptureRecorder::describe(CaptureSnapshot& snapshot) {
    snapshot.sourceSelection = selection_;
    if (queue_) {
        const auto buffer = queue_->snapshot();
        snapshot.microphoneRoute = buffer.microphoneRoute;
        snapshot.soundServerAway = buffer.soundServerAway;
    }
    // Takes precedence over the status that the snapshot came with. The backend's session fills in
    // when the snapshot names none, so the error can still be tied to a session.
    if (unresolvedStop_) {
        snapshot.status = CaptureStatus::error;
        snapshot.level = 0;
        snapshot.interruption = Reason::stopUnconfirmed;
        snapshot.sessionID = snapshot.sessionID ? snapshot.sessionID : backendSessionID_;
    }
    // Worked out before the lock is taken: currentHealth() calls health(), which locks the same
    // mutex, and a std::mutex must not be locked twice by one thread.
    const auto now = currentHealth();
    const std::scoped_lock lock(reportMutex_);
    health_ = now;
    // Without a pipeline there is no lag to tell of, and describeNow() then leaves the snapshot as
    // it is.
    watched_ = pipeline_ ? queue_ : nullptr;
}

void SourceCaptureRecorder::describeNow(CaptureSnapshot& snapshot) const {
    // Only the pointer is copied under the lock. The copy keeps the queue alive when describe()
    // replaces watched_ meanwhile, and the queue is then read without holding reportMutex_.
    const auto watched = [&] {
        const std::scoped_lock lock(reportMutex_);
        return watched_;
    }();
    if (!watched)
        return;
    const auto buffer = watched->snapshot();
    snapshot.archiveBehind = CaptureSnapshot::isArchiveBehind(buffer.queuedSeconds);
    snapshot.droppingAudio = buffer.dropping;
}

// The figures of a saved capture stay until the next one starts.
SourceCaptureRecorder::Health SourceCaptureRecorder::currentHealth() const {
    // Starts from the stored figures and not from zeros, so that the early return below keeps the
    // frames and rates of the sources after releaseArchive(). beginCapture() is what clears them.
    auto result = health();
    result.mixedFrames = machine_.frames();
    result.firstSourceError = firstSourceError_;
    result.stop = lastStopResult_;
    if (!pipeline_ || !queue_)
        return result;
    const auto& timeline = pipeline_->timeline();
    result.microphoneFrames = timeline.frames(CaptureSourceRole::microphone);
    result.systemFrames = timeline.frames(CaptureSourceRole::system);
    for (const auto& [role, format] : timeline.formats())
        (role == CaptureSourceRole::microphone ? result.microphoneRate : result.systemRate) = format.sampleRate();
    result.partial = timeline.partial();
    result.leadingDelay = timeline.leadingDelay();
    result.sourceGaps = pipeline_->sourceGaps();
    const auto buffer = queue_->snapshot();
    result.droppedFrames = buffer.droppedFrames;
    result.queuedPackets = buffer.queued;
    result.peakMicrophoneFrames = buffer.peakMicrophoneFrames;
    result.peakSystemFrames = buffer.peakSystemFrames;
    result.overflowRole = buffer.overflowRole;
    return result;
}

// Adds up the tracks that are written side by side: the mono mix, and each source whose format the
// timeline knows. With no format known it is the mix alone. Needs pipeline_ to be set.
double SourceCaptureRecorder::bytesPerSecond() const {
    auto total = CaptureFormat(SourceCaptureMath::outputRate, 1).bytesPerSecond();
    for (const auto& [role, format] : pipeline_->timeline().formats())
        total += format.bytesPerSecond();
    return total;
}

Task<> SourceCaptureRecorder::beginCapture(Uuid token, Uuid sessionID) {
    backendSessionID_ = sessionID;
    firstSourceError_.reset();
    // Goes back to zero with the new pipeline, since drain() compares it with that pipeline's own
    // count.
    markedLosses_ = 0;
    {
        const std::scoped_lock lock(reportMutex_);
        health_ = {};
        lastSave_.reset();
    }
    // Two layers are unpacked here. A refusal() that ends in an exception becomes cancelled
    // through value_or(), a reason inside rejects the start, and an empty optional lets it go on.
    if (const auto refused = (co_await attempt(refusal())).value_or(Reason::cancelled)) {
        tee_->interrupt(RealtimeGapReason::cancelled);
        co_return machine_.reject(*refused, token);
    }
    const auto created = outcomeOf([&] {
        // A library whose mount was lost and is back is reached again before the archive is made there.
        library_->reattach();
        // The writer's constructor throws when another holder has the session's lock or the id was
        // used before. pipeline_ then stays empty, and endCapture() gives false.
        pipeline_.emplace(SourceCaptureWriter(library_->paths(), sessionID, selection_, captureTitle(Date::now()),
                                              library_->liveAudio()),
                          [this](const CapturePacket& packet) { accept(packet); });
    });
    // Nothing was recorded, so this is a start that failed, as when a source cannot be opened, unless the library
    // refused every write.
    if (!created) {
        const auto& error = exceptionOf(created.error());
        logError("capture", "cannot begin the archive: {}", error.what());
        tee_->interrupt(RealtimeGapReason::format);
        co_return machine_.reject(isUnwritable(error) ? interruptionOfFailedWrite(error) : Reason::noDevice, token);
    }
    co_await resumeRun(token);
}

Task<std::optional<CaptureInterruption>> SourceCaptureRecorder::refusal() {
    // Asked before the permission, so that a start which lacks the space does not put a question
    // to the user first.
    if (!space_.allowsStart())
        co_return Reason::lowDisk;
    std::optional<Reason> refused;
    if (selection_.mode() == CaptureSourceMode::both)
        refused = co_await microphoneRefusal(permission_);
    // The answer to the permission may take long. A start that was cancelled meanwhile ends as
    // cancelled, whatever the answer was.
    co_await checkCancelled();
    co_return refused;
}

Task<> SourceCaptureRecorder::resumeRun(Uuid token) {
    if (const auto started = co_await attempt(startEpoch(token)); !started)
        co_return co_await startFailed(started.error(), token);
    co_await waitForSources();
    // The draining in waitForSources() may have interrupted the machine. The backend is stopped
    // then, and the pump never starts.
    if (machine_.status() != recording)
        co_return co_await closeInput();
    queue_->enableLiveDualCapacity();
    startPump();
}

Task<> SourceCaptureRecorder::startEpoch(Uuid token) {
    const auto formats = pipeline_->timeline().formats();
    const auto microphone = formats.find(CaptureSourceRole::microphone);
    lastStopResult_.reset();
    // In place before the backend starts, so that endCapture() has a queue to close during the
    // start. A microphone format that the timeline knows from an earlier epoch is handed on;
    // otherwise the queue gets nullopt.
    queue_ = std::make_shared<SourceCaptureBuffer>(
        selection_, token, microphone == formats.end() ? std::nullopt : std::optional(microphone->second));
    co_await checkCancelled();
    const auto epoch = Uuid::random();
    co_await backend_->start(queue_, epoch);
    // An epoch without audio would make the recording partial.
    if (queue_->snapshot().queued == 0)
        co_await checkCancelled();
    // The queue must have taken up the epoch that was just asked for. Another id, or none, fails
    // the start as invalidClock.
    require(queue_->snapshot().epoch == epoch, SourceCaptureError::invalidClock);
    establishEpoch(token);
}

// Ties the queue's epoch to the timeline, then lets the machine and the tee begin. The pipeline
// comes first, so that a throw there leaves the other two untouched. startFailed() calls this too,
// to keep audio that arrived before the failure.
void SourceCaptureRecorder::establishEpoch(Uuid token) {
    const auto buffer = queue_->snapshot();
    require(buffer.epoch && buffer.hostStart, SourceCaptureError::invalidClock);
    pipeline_->beginEpoch(*buffer.epoch, *buffer.hostStart);
    const CaptureFormat mixFormat(SourceCaptureMath::outputRate, 1);
    machine_.began(mixFormat, token);
    tee_->configure(mixFormat);
    tee_->pause(false);
}

Task<> SourceCaptureRecorder::waitForSources() {
    const auto deadline = executor_->clock().now() + sourceWait;
    do {
        // The clock is read before the queue, so that time spent on the disk is not held against a source.
        const bool isLate = executor_->clock().now() >= deadline;
        drain(everyPacket);
        if (pipeline_->timeline().presentRolesForCurrentEpoch().size() == rolesOf(selection_.mode()).size())
            co_return;
        // Judged after the drain. A round begun at 495 ms whose drain takes 200 ms is not late;
        // the next begins at about 705 ms and is late, but drains once more before a source counts
        // as missing.
        if (isLate) {
            // The machine learns of this through the drain that follows: once the queue is empty,
            // it calls sourceFailed(), which turns missingSource into disconnected.
            queue_->interrupt(SourceCaptureError::missingSource);
            co_return drain(everyPacket);
        }
    } while (machine_.status() == recording && co_await attempt(sleepFor(sourcePollInterval)));
}

// Ends in one of three ways: a cancelled request that leaves the earlier audio as it is, an empty
// archive that is released without a session, or a partial archive whose machine has failed.
Task<> SourceCaptureRecorder::startFailed(std::exception_ptr failure, Uuid token) {
    const auto& error = exceptionOf(failure);
    // A backend fails in its own way when a stop closes the queue under it.
    const bool cancelled = isCancelled(error) || isStopping();
    if (!cancelled)
        logWarning("capture", "cannot start the sources: {}", error.what());
    queue_->close();
    const auto buffer = queue_->snapshot();
    noteSourceError(errorCode<SourceCaptureError>(error));
    tee_->interrupt(cancelled ? RealtimeGapReason::cancelled : gapOf(buffer));
    co_await closeInput();

    if (cancelled && machine_.snapshot().format && buffer.queued == 0 && !unresolvedStop_)
        co_return machine_.cancelRequest();
    // Audio that came in before the failure is archived, though the start did not succeed. If the
    // epoch cannot be established, there is nowhere to put it and the drain is skipped.
    if (buffer.queued > 0 && bestEffort("capture", [&] { establishEpoch(token); }))
        drain(everyPacket);
    // A discard that throws counts as not empty, so the archive is kept.
    if (outcomeOf([&] { return discardIfEmpty(); }).value_or(false)) {
        releaseArchive();
        co_return failWithoutSession(cancelled ? Reason::cancelled : Reason::noDevice);
    }
    pipeline_->markPartial();
    closeEpoch();
    const auto cause = buffer.queueOverflow() ? Reason::queueOverflow : Reason::formatChanged;
    // Cancelling comes first, then a reason that the machine already has, as from the drain above,
    // and only then the cause read from the queue.
    machine_.failed(cancelled ? Reason::cancelled : machine_.snapshot().interruption.value_or(cause));
}

Task<> SourceCaptureRecorder::closeInput() {
    return stopBackend(false);
}

Task<> SourceCaptureRecorder::stopBackend(bool isExplicit) {
    if (unresolvedStop_ && !isExplicit)
        co_return;
    const auto request = ++stopRequest_;
    const auto outcome = co_await attempt(shielded(backend_->stopOutcome()));
    // A later request owns the result. If a pause waits as request 1 and endCapture() makes
    // request 2, the answer to 1 finds the counter at 2 and is dropped.
    if (request != stopRequest_)
        co_return;
    // A stop that throws counts as unresolved too, and mayOpenInput() then refuses to open the
    // input again.
    lastStopResult_ = outcome.value_or(SourceStopResult::unresolved);
    unresolvedStop_ = lastStopResult_ == SourceStopResult::unresolved;
    publish();
}

// Whether all of the epoch is durable.
Task<bool> SourceCaptureRecorder::endEpoch(bool isExplicit) {
    // Closing comes first so that the queue can run empty, and the pump is stopped so that no
    // round of consume() competes with the drain below.
    queue_->close();
    co_await stopPump();
    co_await stopBackend(isExplicit);
    drain(everyPacket);
    // What waited behind a write that failed, which may work now that there is room again.
    bestEffort("capture", [&] { pipeline_->catchUp(*queue_); });
    // Finished tracks may be in the library already, under the timeline as it is.
    if (unresolvedStop_ && pipeline_->writer().manifest().finals.empty())
        pipeline_->markPartial();
    const auto failure = closeEpoch();
    if (unresolvedStop_ || failure)
        tee_->interrupt(failure ? RealtimeGapReason::recovery : RealtimeGapReason::format);
    if (failure)
        machine_.failed(*failure);
    co_return !failure;
}

// Gives the failure back as a reason instead of throwing, so that callers can still inform the tee
// and the machine.
std::optional<CaptureInterruption> SourceCaptureRecorder::closeEpoch() {
    const auto closed = outcomeOf([&] { pipeline_->closeEpoch(); });
    if (closed)
        return std::nullopt;
    const auto& error = exceptionOf(closed.error());
    logWarning("capture", "cannot seal the sources: {}", error.what());
    if (pipeline_->writer().manifest().finals.empty())
        pipeline_->markPartial();
    return interruptionOfFailedWrite(error);
}

Task<> SourceCaptureRecorder::pauseRun() {
    if (!co_await endEpoch(false))
        co_return;
    // The epoch is closed, but the backend may still be running, so this ends as a failure and not
    // as a pause.
    if (unresolvedStop_)
        co_return machine_.failed(Reason::stopUnconfirmed);
    machine_.pause();
    tee_->pause(true);
}

Task<bool> SourceCaptureRecorder::endCapture() {
    if (queue_)
        queue_->close();
    // This also ends a backend that is still starting, and with it the transition.
    if ((queue_ && transition().isRunning()) || (!pipeline_ && unresolvedStop_))
        co_await stopBackend(true);
    // Once the transition has ended, it can no longer set pipeline_ or queue_ under the steps
    // below.
    co_await transition().join();
    if (pipeline_)
        co_await endEpoch(true);
    co_return pipeline_.has_value();
}

void SourceCaptureRecorder::reopenArchiveIfCutOff() {
    // Taken up once per archive. From then on commit() and discardIfEmpty() use reopened_ in place
    // of the pipeline's writer. If reopen() throws, reopened_ stays empty and a later call tries
    // again.
    if (reopened_ || !pipeline_->writer().isCutOff())
        return;
    reopened_.emplace(SourceCaptureWriter::reopen(library_->paths(), pipeline_->writer().manifest().id));
    logWarning("capture", "the archive is taken up again from the library's folder");
    // A journal write that the loss cut short left the file that was to replace the journal, as a death does.
    for (const auto folder : {LibraryFolder::SourceJournals, LibraryFolder::SourceJournalPages})
        bestEffort("capture", [&] { library_->paths().removeInterruptedWrites(folder); });
}

// Saved as the next launch would save it: what waited behind the failed write is not in the archive.
LocalRecording SourceCaptureRecorder::commitReopened() {
    const auto& faults = library_->paths().faults();
    auto prepared = reopened_->prepareRecovery();
    faults.reach(CaptureFault::beforeLibraryCommit);
    auto result = commitSourceCapture(*library_, prepared, CaptureSaveKind::partial);
    faults.reach(CaptureFault::afterLibraryCommit);
    // The cleanup would remove every chunk, including those that have no place on the timeline, so
    // an archive with such audio keeps its files.
    if (!reopened_->manifest().unmapped)
        library_->scheduleCleanup(reopened_->cleanupPlan());
    return result;
}

LocalRecording SourceCaptureRecorder::commit() {
    if (reopened_)
        return commitReopened();
    auto& writer = pipeline_->writer();
    const auto& faults = library_->paths().faults();
    const auto began = executor_->clock().now();
    auto finished = writer.prepare();
    const auto prepared = executor_->clock().now();
    faults.reach(CaptureFault::beforeLibraryCommit);
    const auto kind = finished.capture.timeline.partial() ? CaptureSaveKind::partial : CaptureSaveKind::complete;
    auto result = commitSourceCapture(*library_, finished.capture, kind);
    // The recording is committed by now, so a failure to store the evidence does not fail the
    // save.
    if (finished.evidence)
        bestEffort("capture", [&] { library_->recordCaptureAssetEvidence(*finished.evidence); });
    faults.reach(CaptureFault::afterLibraryCommit);
    if (!writer.manifest().unmapped)
        library_->scheduleCleanup(writer.cleanupPlan());
    const std::scoped_lock lock(reportMutex_);
    // The second duration runs up to this line, so it also covers the evidence and the scheduling
    // of the cleanup.
    lastSave_ = {prepared - began, executor_->clock().now() - prepared, std::move(finished.metrics)};
    return result;
}

void SourceCaptureRecorder::releaseArchive() {
    reopened_.reset();
    pipeline_.reset();
    // watched_ may share this queue until the next describe() clears it.
    queue_.reset();
}

// Tells whether packets still wait after the round. With 100 queued and none arriving, the first
// round leaves 36 and gives true, the second gives false.
bool SourceCaptureRecorder::consume() {
    drain(packetsPerRound);
    return queue_->snapshot().queued > 0;
}

void SourceCaptureRecorder::drain(std::size_t packetBudget) {
    if (machine_.status() != recording)
        return;
    try {
        pipeline_->consume(*queue_, packetBudget);
        // One mark covers all losses of a round: a count that goes from 2 to 5 marks a single gap.
        if (const auto losses = pipeline_->losses(); losses != markedLosses_) {
            markedLosses_ = losses;
            tee_->markSourceGap();
        }
        // A failed source is dealt with only when the queue is empty, so that the audio from
        // before the failure is archived first.
        if (const auto buffer = queue_->snapshot(); buffer.interruption && buffer.queued == 0)
            sourceFailed(buffer);
    } catch (const std::exception& error) {
        archiveFailed(error);
    }
}

void SourceCaptureRecorder::sourceFailed(const SourceCaptureBufferSnapshot& buffer) {
    noteSourceError(buffer.interruption);
    pipeline_->markPartial();
    // Called on the pipeline itself, so that a throw reaches the catch in drain(). archiveFailed()
    // then reports the failed write, and the two steps below are skipped.
    pipeline_->closeEpoch();
    tee_->interrupt(gapOf(buffer));
    machine_.interrupt(buffer.queueOverflow() ? Reason::queueOverflow : interruptionOf(*buffer.interruption),
                       machine_.generation());
}

void SourceCaptureRecorder::archiveFailed(const std::exception& error) {
    logError("capture", "cannot write: {}", error.what());
    const auto code = errorCode<SourceCaptureError>(error);
    noteSourceError(code);
    tee_->interrupt(RealtimeGapReason::recovery);
    // Without a place on the timeline the rest was kept as it is. Otherwise it waits in the queue, in the epoch, for
    // the stop that writes it.
    if (code)
        closeEpoch();
    // The reason comes from the first error, even if closing the epoch above failed as well.
    machine_.interrupt(code ? interruptionOf(*code) : interruptionOfFailedWrite(error), machine_.generation());
}

// The buffer's own failure is the cause of any that follows it.
void SourceCaptureRecorder::noteSourceError(std::optional<SourceCaptureError> error) {
    // The first error stays until the next beginCapture(). When neither the queue nor the caller
    // has one, the field stays empty for a later call to fill.
    if (!firstSourceError_)
        firstSourceError_ = queue_->snapshot().interruption.or_else([&] { return error; });
}

} // namespace orvane
