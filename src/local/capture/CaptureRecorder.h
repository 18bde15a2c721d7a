#pragma once

#include "local/capture/ArchivingRecorder.h"
#include "local/capture/CaptureWriter.h"
#include "local/capture/MicrophoneBackend.h"

namespace orvane {

// Records the microphone alone into an archive and saves that as a recording.
class CaptureRecorder final : public ArchivingRecorder {
public:
    CaptureRecorder(std::shared_ptr<MicrophonePermissionClient> permission, std::shared_ptr<MicrophoneBackend> backend,
                    std::shared_ptr<CaptureLibrary> library, const CaptureRecorderOptions& options = {});
    ~CaptureRecorder() override;

private:
    Task<> beginCapture(Uuid token, Uuid sessionID) override;
    Task<> pauseRun() override;
    Task<> resumeRun(Uuid token) override;
    Task<bool> endCapture() override;
    bool consume() override;
    Task<> closeInput() override;
    double bytesPerSecond() const override { return writer_->manifest().format().bytesPerSecond(); }
    void interruptForSpace() override { queue_->interrupt(CaptureInterruption::lowDisk, machine_.generation()); }
    void describe(CaptureSnapshot& snapshot) override;
    void describeNow(CaptureSnapshot& snapshot) const override;
    LocalRecording commit() override;
    void reopenArchiveIfCutOff() override;
    bool discardIfEmpty() override { return writer_->discardIfEmpty(); }
    void releaseArchive() override;

    Task<> openArchive(Uuid token, Uuid sessionID);
    Task<CaptureFormat> openInput(Uuid token, std::optional<CaptureFormat> format);
    Task<> endRun();
    std::size_t drainQueue();
    void tellLosses();
    // Writes what waits behind a failed write, and may be tried again.
    void catchUp();
    void interrupt(CaptureInterruption reason);

    const std::shared_ptr<MicrophonePermissionClient> permission_;
    const std::shared_ptr<MicrophoneBackend> backend_;

    std::optional<CaptureWriter> writer_;
    // The archive whose writer was dropped when its mount was found cut off, until it is taken up again.
    std::optional<Uuid> cutOffArchive_;
    std::shared_ptr<CaptureBufferQueue> queue_;
    // Taken from the queue, but not yet all in the archive. After a failed write it waits, with the queue behind it,
    // for the stop that writes them.
    std::optional<CapturePacket> waiting_;
    // Either makes the recording partial.
    bool inputInterrupted_ = false;
    bool missedInput_ = false;
    // The losses of which run's queue the tee was told.
    std::pair<Uuid, int> toldLosses_;

    mutable std::mutex watchMutex_;
    // The queue of the archive that records, which tells how far the disk lags whenever a snapshot is read.
    std::shared_ptr<const CaptureBufferQueue> watched_;
};

} // namespace orvane
