#pragma once

#include "local/capture/CaptureRecorder.h"
#include "local/capture/SourceCaptureBackend.h"

namespace orvane {

// Records system audio, alone or with the microphone, into an archive that keeps the sources apart, and saves that as
// a recording with their mix. It works on a thread of its own, so a busy caller costs no audio. Dropping it while it
// records leaves the archive to the next launch's recovery.
class SourceCaptureRecorder final : public CaptureRecordingSession {
public:
    struct Health {
        std::int64_t microphoneFrames = 0;
        std::int64_t systemFrames = 0;
        std::int64_t mixedFrames = 0;
        double microphoneRate = 0;
        double systemRate = 0;
        std::optional<SourceCaptureError> firstSourceError;
        std::optional<SourceStopResult> stop;
        bool partial = false;
        bool leadingDelay = false;
        std::size_t sourceGaps = 0;
        std::int64_t droppedFrames = 0;
        std::size_t queuedPackets = 0;
        std::int64_t peakMicrophoneFrames = 0;
        std::int64_t peakSystemFrames = 0;
        std::optional<CaptureSourceRole> overflowRole;
    };

    struct PollingSnapshot {
        CaptureSnapshot capture;
        // Much audio waits to be written, so a caller should leave the processor to the recorder.
        bool backlogged = false;
    };

    // The permission is asked for only when the selection has the microphone.
    SourceCaptureRecorder(CaptureSourceSelection selection, std::shared_ptr<MicrophonePermissionClient> permission,
                          std::shared_ptr<SourceCaptureBackend> backend, std::shared_ptr<CaptureLibrary> library,
                          CaptureRecorderOptions options = {});
    ~SourceCaptureRecorder() override;

    // Ends when the capture records or has been refused. `sessionID` becomes the recording's id, and `intent` lets a
    // stop that overtakes this call cancel it. It does nothing for the microphone alone.
    Task<> start(Uuid intent, Uuid sessionID);

    CaptureSnapshot snapshot() const override;
    Task<> pause() override;
    Task<> resume() override;
    // When saving fails the status is error and the archive stays, so another stop tries again. So it does when the
    // backend has not confirmed its stop, which the snapshot shows as the error stopUnconfirmed.
    Task<std::optional<LocalRecording>> stop(std::optional<Uuid> intent) override;
    void resetQuiet() override;

    // Like snapshot(), both answer at once.
    PollingSnapshot pollingSnapshot() const;
    Health health() const;
};

} // namespace orvane
