#pragma once

#include "local/capture/ArchivingRecorder.h"
#include "local/capture/MicrophoneBackend.h"
#include "local/capture/SourceCaptureBackend.h"
#include "local/capture/SourceCapturePipeline.h"

namespace orvane {

// Records system audio, alone or with the microphone, into an archive that keeps the sources apart, and saves that as
// a recording with their mix. It does not start for the microphone alone. While the backend has not confirmed its
// stop, the snapshot shows the error stopUnconfirmed, nothing starts, and each stop() asks again.
class SourceCaptureRecorder final : public ArchivingRecorder {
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

    struct SaveMetrics {
        Duration prepare{};
        Duration commit{};
        SourceCaptureWriter::EncodingMetrics encoding;
    };

    // The permission is asked for only when the selection has the microphone.
    SourceCaptureRecorder(CaptureSourceSelection selection, std::shared_ptr<MicrophonePermissionClient> permission,
                          std::shared_ptr<SourceCaptureBackend> backend, std::shared_ptr<CaptureLibrary> library,
                          const CaptureRecorderOptions& options = {});
    ~SourceCaptureRecorder() override;

    // Like snapshot(), these answer at once.
    PollingSnapshot pollingSnapshot() const;
    Health health() const;
    std::optional<SaveMetrics> lastSave() const;

private:
    bool mayOpenInput() const override {
        return !unresolvedStop_ && selection_.mode() != CaptureSourceMode::microphone;
    }
    Task<> beginCapture(Uuid token, Uuid sessionID) override;
    Task<> pauseRun() override;
    Task<> resumeRun(Uuid token) override;
    Task<bool> endCapture() override;
    bool consume() override;
    Task<> closeInput() override;
    double bytesPerSecond() const override;
    void interruptForSpace() override { queue_->interrupt(SourceCaptureError::lowDisk); }
    void describe(CaptureSnapshot& snapshot) override;
    void describeNow(CaptureSnapshot& snapshot) const override;
    LocalRecording commit() override;
    void reopenArchiveIfCutOff() override;
    LocalRecording commitReopened();
    bool discardIfEmpty() override { return (reopened_ ? *reopened_ : pipeline_->writer()).discardIfEmpty(); }
    void releaseArchive() override;

    Task<std::optional<CaptureInterruption>> refusal();
    Task<> startEpoch(Uuid token);
    void establishEpoch(Uuid token);
    Task<> waitForSources();
    Task<> startFailed(std::exception_ptr failure, Uuid token);
    // Asks a backend whose last stop is unconfirmed again only when `isExplicit`.
    Task<> stopBackend(bool isExplicit);
    Task<bool> endEpoch(bool isExplicit);
    // Gives why it failed.
    std::optional<CaptureInterruption> closeEpoch();

    void drain(std::size_t packetBudget);
    void sourceFailed(const SourceCaptureBufferSnapshot& buffer);
    void archiveFailed(const std::exception& error);
    void noteSourceError(std::optional<SourceCaptureError> error);
    Health currentHealth() const;

    const CaptureSourceSelection selection_;
    const std::shared_ptr<MicrophonePermissionClient> permission_;
    const std::shared_ptr<SourceCaptureBackend> backend_;

    std::optional<SourceCapturePipeline> pipeline_;
    // The archive as its folder held it once the mount of the pipeline's was cut off, and the library was back.
    std::optional<SourceCaptureWriter> reopened_;
    // The latest epoch's.
    std::shared_ptr<SourceCaptureBuffer> queue_;
    std::optional<SourceCaptureError> firstSourceError_;
    // The pipeline's losses that the tee was told of.
    std::int64_t markedLosses_ = 0;
    // The session whose backend runs, or may still run.
    std::optional<Uuid> backendSessionID_;
    bool unresolvedStop_ = false;
    std::optional<SourceStopResult> lastStopResult_;
    // Counts the requests, so that an outcome that a later one has overtaken is ignored.
    int stopRequest_ = 0;

    mutable std::mutex reportMutex_;
    Health health_;
    // The queue of the archive that records, which tells how far the disk lags whenever a snapshot is read.
    std::shared_ptr<const SourceCaptureBuffer> watched_;
    std::optional<SaveMetrics> lastSave_;
};

} // namespace orvane
