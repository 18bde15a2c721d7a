#pragma once

#include "base/Worker.h"
#include "core/capture/CaptureEvidence.h"
#include "core/capture/StoredSourceCapture.h"
#include "local/capture/CaptureCleanup.h"
#include "local/capture/SealedCaptureChunk.h"
#include "local/library/LocalLibrary.h"

namespace orvane {

ORVANE_ENUM(CaptureLibraryFault, beforeSourceRead);

// The track of one source, open for export. The export checks what it copies against the fingerprint and the size.
struct SourceExportInput {
    FileDescriptor handle;
    std::string fingerprint;
    std::int64_t byteCount = 0;
};

// A library's side of capturing: it commits finished captures, verifies them, and removes their archives in the
// background. One serves all recorders of a library. Calls block, and any thread may call.
class CaptureLibrary {
public:
    explicit CaptureLibrary(std::shared_ptr<LocalLibrary> library) : library_(std::move(library)) {}

    const SafeLibraryPaths& paths() const { return library_->paths(); }
    bool reattach() const { return library_->reattach(); }
    DatabaseQueue& database() const { return library_->database(); }

    // Imports the file at captureFinalPath(id) as the recording `id`, dated `began` (now when absent), and leaves the
    // file. However often it is called or interrupted, it ends with one recording. The caller holds the capture's lock.
    LocalRecording commitCapture(const Uuid& id, const std::string& title, CaptureSaveKind kind,
                                 std::optional<Date> began = {}, const std::stop_token& stop = {});
    // Also publishes the seek maps of the capture's live transcripts.
    // Fails with RealtimeError::conflict for evidence that does not fit the recording, or differs from what is stored.
    void recordCaptureAssetEvidence(const CaptureAssetEvidence& evidence);
    // Cleanups run one at a time. Destruction waits for them.
    void scheduleCleanup(CaptureCleanup cleanup) { std::move(cleanup).schedule(cleanupQueue_); }

    // The recording that the capture became, also from the trash, after reading all of its audio. Fails with
    // changedAudio when that is not intact, and with invalidRecord when the id is an imported file's.
    std::optional<LocalRecording> committedCapture(const Uuid& id, const std::stop_token& stop = {}) const;
    // Nothing for a recording without separate sources. It opens no audio, so a list may ask for each recording.
    std::optional<StoredSourceCapture> sourceCapture(const Uuid& id) const;
    // Reads every source's track. Fails with unsafePath for a file that is not the recording's, else changedAudio.
    void validateSourceAssets(const StoredSourceCapture& stored, const Uuid& id,
                              const std::stop_token& stop = {}) const;
    // Fails with notFound when the recording is in the trash or lacks that source.
    SourceExportInput sourceExportInput(const Uuid& id, CaptureSourceRole role) const;

    // Has `handler` told of each chunk that any recorder seals from now on.
    void setLiveAudioHandler(SealedChunkHandler handler);
    // For an archive to report its chunks to. It must not outlive this object.
    SealedChunkHandler liveAudio() const;

private:
    FileDescriptor openSource(const SourceAudioAsset& source, const Uuid& id) const;

    const std::shared_ptr<LocalLibrary> library_;
    mutable std::mutex mutex_;
    SealedChunkHandler liveAudio_;
    Worker cleanupQueue_{"capture-cleanup"};
};

} // namespace orvane
