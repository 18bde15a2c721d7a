#pragma once

#include "base/Job.h"
#include "core/capture/CaptureSnapshot.h"
#include "core/capture/CaptureStateMachine.h"
#include "core/capture/QuietCaptureMonitor.h"
#include "local/capture/CaptureLibrary.h"
#include "local/capture/CaptureSpace.h"
#include "local/capture/CaptureTee.h"
#include "local/library/LocalRecording.h"

namespace orvane {

struct CaptureRecorderOptions {
    // Absent without live transcription.
    std::shared_ptr<CaptureTee> realtimeTee;
    // The library's file system when absent.
    std::optional<CaptureSpace> space;
    std::shared_ptr<Clock> clock = systemClock();
};

// The title of a recording that begins at `start`.
std::string captureTitle(Date start);

// A write that the disk refused as a whole, full or read-only, named as such, so that the user knows that saving will
// work once there is room or the place can be written again.
std::optional<CaptureInterruption> unwritableInterruption(const std::exception& error);
// Why a capture stops when the archive cannot take its audio.
CaptureInterruption interruptionOfFailedWrite(const std::exception& error);

// What the recorders share: the order of start, pause, resume and stop, the pump, the watch on free space, and the
// save. A recorder works on a thread of its own, so a busy caller costs no audio. Dropping it while it records leaves
// the archive to the next launch's recovery.
//
// Any thread or executor may call. No operation fails: what goes wrong shows in the snapshot. The recorder must
// outlive the tasks that it hands out.
class ArchivingRecorder {
public:
    virtual ~ArchivingRecorder() = default;

    // Ends when the capture records or has been refused. `sessionID` becomes the recording's id, and `intent` lets a
    // stop that overtakes this call cancel it.
    Task<> start(Uuid intent, Uuid sessionID);

    // Answers at once, whatever the disk is doing.
    CaptureSnapshot snapshot() const;
    Task<> pause();
    Task<> resume();
    // Ends the capture and gives the saved recording. It gets in while a start or a resume waits, and runs to its
    // end even when the caller is cancelled. A start with the same `intent` that has yet to arrive will do nothing.
    // When saving fails the status is error and the archive stays, so another stop tries again.
    Task<std::optional<LocalRecording>> stop(std::optional<Uuid> intent);
    // Starts the count of quiet seconds again.
    void resetQuiet();

protected:
    // The derived class drains executor_ first thing in its destructor.
    ArchivingRecorder(std::shared_ptr<CaptureLibrary> library, const CaptureRecorderOptions& options);

    // Everything from here on runs on executor_.

    // The three transitions. A stop cancels the one that runs.
    virtual bool mayOpenInput() const { return true; }
    virtual Task<> beginCapture(Uuid token, Uuid sessionID) = 0;
    virtual Task<> pauseRun() = 0;
    virtual Task<> resumeRun(Uuid token) = 0;
    // Waits for the cancelled transition, and moves the last audio into the archive. False when there is none.
    virtual Task<bool> endCapture() = 0;

    // One pass over the queue, which says whether more is waiting. It never waits, so nothing cuts it short.
    virtual bool consume() = 0;
    virtual Task<> closeInput() = 0;
    virtual double bytesPerSecond() const = 0;
    virtual void interruptForSpace() = 0;
    // Adds what the machine does not know to a snapshot that is about to be published.
    virtual void describe(CaptureSnapshot& snapshot) = 0;
    // Adds what the queue says at this moment to a snapshot that is being read, on the reader's thread: the pump,
    // which publishes, may be waiting for the disk meanwhile.
    virtual void describeNow(CaptureSnapshot&) const {}

    // Makes the archive a recording and has it cleaned up. It may be tried again.
    virtual LocalRecording commit() = 0;
    // Where the mount of the archive was cut off under it and the library's folder is back, takes up the archive as
    // the folder holds it, as the next launch would, so that commit() saves that.
    virtual void reopenArchiveIfCutOff() = 0;
    virtual bool discardIfEmpty() = 0;
    virtual void releaseArchive() = 0;

    bool isStopping() const { return stopping_; }
    const Job<>& transition() const { return transition_; }
    void publish();
    void startPump();
    Task<> stopPump();
    // Counts a packet of the recording that the archive has taken, and hands it on.
    void accept(const CapturePacket& packet);
    // Shows an error of a capture from which nothing can be saved, so that another may start.
    void failWithoutSession(CaptureInterruption reason);

    const std::shared_ptr<CaptureLibrary> library_;
    const std::shared_ptr<CaptureTee> tee_;
    const CaptureSpace space_;
    const ExecutorPtr executor_;
    CaptureStateMachine machine_;

private:
    bool isBusy() const { return transition_.isRunning() || stopping_; }
    Task<> runTransition(Task<> transition);
    Task<> requestStart(Uuid intent, Uuid sessionID);
    Task<> beginAndMonitor(Uuid token, Uuid sessionID);
    Task<> requestPause();
    Task<> requestResume();
    Task<std::optional<LocalRecording>> requestStop(std::optional<Uuid> intent);
    std::optional<LocalRecording> save();
    void saveFailed(const std::exception& error);
    Task<> restartQuietCount();
    Task<> pump();
    Task<> monitorSpace();

    QuietCaptureMonitor quiet_;
    // The loudest packet of this pass of the pump.
    float level_ = 0;
    double secondsSinceMemoryReturn_ = 0;
    Job<> transition_;
    Job<> pump_;
    Job<> spaceMonitor_;
    bool stopping_ = false;
    std::optional<Uuid> cancelledIntent_;
    std::optional<int> remainingMinutes_;

    mutable std::mutex snapshotMutex_;
    CaptureSnapshot snapshot_ = machine_.snapshot();
};

} // namespace orvane
