#pragma once

#include "core/capture/CaptureManifest.h"
#include "core/capture/CapturePacket.h"
#include "local/capture/CaptureCleanup.h"
#include "local/capture/CaptureFiles.h"
#include "local/capture/LiveCaptureEncoding.h"
#include "local/capture/SealedCaptureChunk.h"

namespace orvane {

// The archive of a microphone capture: audio in two-second chunks, and a journal from which a recording can be made
// whenever the process dies. A chunk is durable once append() has returned past its end; a crash loses at most the
// open one. It holds the capture's lock for as long as it lives. Not thread-safe.
class CaptureWriter {
public:
    // Creates the archive of a new capture.
    CaptureWriter(SafeLibraryPaths paths, Uuid id, CaptureFormat format, std::string_view title,
                  SealedChunkHandler onSealed = {});

    // Reopens the archives that nobody holds. Their chunks are not read yet.
    static CaptureScan<CaptureWriter> scan(const SafeLibraryPaths& paths);

    const CaptureManifest& manifest() const { return manifest_; }

    // Fails with CaptureStorageError::resourceLimit after twelve hours. No failure harms the sealed chunks. After a
    // failure, as of a full disk, the next call must give the same packet again: it goes on where the failure cut it
    // short.
    void append(const CapturePacket& packet);
    // Seals the open chunk, however short. One that cannot be closed is given up, which makes the capture partial.
    void checkpoint();

    // Leaves the whole capture, checked, at captureFinalPath(), and may be tried again. Gives evidence when it has
    // just encoded a capture that is not partial. Fails with CaptureStorageError::noClosedAudio without any chunk.
    std::optional<CaptureAssetEvidence> prepareFinal(bool partial, const std::stop_token& stop = {});
    // For when the library has committed the final file.
    CaptureCleanup cleanupPlan() const;
    // Removes an archive from which no recording can ever be made, and says whether it did.
    bool discardIfEmpty();

private:
    CaptureWriter(SafeLibraryPaths paths, CaptureManifest manifest, FileDescriptor lease);

    void persist() const;
    void openChunk();
    void adoptUnfinishedChunk();
    void closeChunk();
    void sealChunk();
    LibraryFileStamp validate(const CaptureChunk& chunk, const LibraryPath& path) const;
    void validateChunks(const std::stop_token& stop) const;
    bool hasUsableFinal() const;
    AudioMetadata validateFinal() const;
    std::optional<CaptureAssetEvidence> encodeFinal(const std::stop_token& stop);

    SafeLibraryPaths paths_;
    FileDescriptor lease_;
    CaptureManifest manifest_;
    SealedChunkHandler onSealed_;
    // Present while a chunk is open.
    std::optional<CaptureAudioSink> sink_;
    // Absent in a reopened archive.
    std::unique_ptr<LiveCaptureEncoding> track_;
    // Of the chunks that this writer sealed, which spares hashing them again at the end.
    std::map<Uuid, LibraryFileStamp> sealed_;
    // The frames of the last packet that were written before a failure cut it short.
    std::int64_t partway_ = 0;
};

} // namespace orvane
