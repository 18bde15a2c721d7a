#pragma once

#include "base/Job.h"
#include "core/capture/CaptureStateMachine.h"
#include "core/capture/QuietCaptureMonitor.h"
#include "local/capture/CaptureLibrary.h"
#include "local/capture/CaptureRecordingSession.h"
#include "local/capture/CaptureSpace.h"
#include "local/capture/CaptureTee.h"
#include "local/capture/CaptureWriter.h"
#include "local/capture/MicrophoneBackend.h"

namespace orvane {

struct CaptureRecorderOptions {
    // Absent without live transcription.
    std::shared_ptr<CaptureTee> realtimeTee;
    // The library's file system when absent.
    std::optional<CaptureSpace> space;
    std::shared_ptr<Clock> clock = systemClock();
};

// Records the microphone alone into an archive and saves that as a recording. It works on a thread of its own, so a
// busy caller costs no audio. Dropping it while it records leaves the archive to the next launch's recovery.
class CaptureRecorder final : public CaptureRecordingSession {
public:
    CaptureRecorder(std::shared_ptr<MicrophonePermissionClient> permission, std::shared_ptr<MicrophoneBackend> backend,
                    std::shared_ptr<CaptureLibrary> library, CaptureRecorderOptions options = {});
    ~CaptureRecorder() override;

    // Ends when the capture records or has been refused. `sessionID` becomes the recording's id, and `intent` lets a
    // stop that overtakes this call cancel it.
    Task<> start(Uuid intent, Uuid sessionID);

    CaptureSnapshot snapshot() const override;
    Task<> pause() override;
    Task<> resume() override;
    // When saving fails the status is error and the archive stays, so another stop tries again.
    Task<std::optional<LocalRecording>> stop(std::optional<Uuid> intent) override;
    void resetQuiet() override;

private:
    // Everything from here on runs on executor_.
    bool isBusy() const { return transition_.isRunning() || stopping_; }
    Task<> runTransition(Task<> transition);
    void publish();

    Task<> requestStart(Uuid intent, Uuid sessionID);
    Task<> beginCapture(Uuid token, Uuid sessionID);
    Task<> openArchive(Uuid token, Uuid sessionID);
    Task<> requestPause();
    Task<> pauseRun();
    Task<> requestResume();
    Task<> resumeRun(Uuid token);
    Task<CaptureFormat> openInput(Uuid token, std::optional<CaptureFormat> format);
    Task<> closeInput();
    Task<> endRun();

    Task<std::optional<LocalRecording>> requestStop(std::optional<Uuid> intent);
    std::optional<LocalRecording> save();
    LocalRecording commit();
    void saveFailed(const std::exception& error);
    Task<> restartQuietCount();

    Task<> pump();
    std::size_t consume();
    std::size_t drainQueue();
    void interrupt(CaptureInterruption reason);
    Task<> monitorSpace();

    const std::shared_ptr<MicrophonePermissionClient> permission_;
    const std::shared_ptr<MicrophoneBackend> backend_;
    const std::shared_ptr<CaptureLibrary> library_;
    const bool realtime_;
    const std::shared_ptr<CaptureTee> tee_;
    const CaptureSpace space_;
    const ExecutorPtr executor_;

    CaptureStateMachine machine_;
    QuietCaptureMonitor quiet_;
    std::optional<CaptureWriter> writer_;
    std::shared_ptr<CaptureBufferQueue> queue_;
    // A start, a pause or a resume.
    Job<> transition_;
    Job<> pump_;
    Job<> spaceMonitor_;
    bool stopping_ = false;
    std::optional<Uuid> cancelledIntent_;
    // Either makes the recording partial.
    bool inputInterrupted_ = false;
    bool missedInput_ = false;
    std::optional<int> remainingMinutes_;

    mutable std::mutex snapshotMutex_;
    CaptureSnapshot snapshot_ = machine_.snapshot();
};

} // namespace orvane
