#pragma once

#include "core/capture/CaptureManifest.h"
#include "core/capture/CapturePacket.h"
#include "local/capture/CaptureCleanup.h"
#include "local/capture/CaptureFiles.h"
#include "local/capture/ChunkSealer.h"
#include "local/capture/LiveCaptureEncoding.h"
#include "local/capture/SealedCaptureChunk.h"

namespace orvane {

// The archive of a microphone capture: audio in two-second chunks, and a journal from which a recording can be made
// whenever the process dies. A crash loses at most the open chunk. A chunk that fills is flushed and sealed on a thread
// of its own while the next one takes the audio; the next one's file is found by its name when the journal does not
// list it yet. It holds the capture's lock for as long as it lives. Not thread-safe.
class CaptureWriter {
public:
    // Creates the archive of a new capture.
    CaptureWriter(SafeLibraryPaths paths, Uuid id, CaptureFormat format, std::string_view title,
                  SealedChunkHandler onSealed = {});
    CaptureWriter(CaptureWriter&&) = default;
    CaptureWriter& operator=(CaptureWriter&&) = delete;
    // Lets the seals behind the writing end first, as if append() had waited for them.
    ~CaptureWriter();

    // Reopens the archives that nobody holds. Their chunks are not read yet.
    static CaptureScan<CaptureWriter> scan(const SafeLibraryPaths& paths);

    const CaptureManifest& manifest() const { return manifest_; }

    // Fails with CaptureStorageError::resourceLimit after twelve hours. No failure harms the sealed chunks. After a
    // failure, as of a full disk or of a chunk sealed behind the writing, the next call must give the same packet
    // again: it goes on where the failure cut it short.
    void append(const CapturePacket& packet);
    // What append() does first, for the time between packets: hands on the chunks sealed behind the writing, and
    // completes a seal that failed, or fails as it does.
    void keepUp();
    // Waits for the chunks sealed behind the writing, and seals the open chunk, however short. One that cannot be
    // closed is given up, which makes the capture partial.
    void checkpoint();

    // Leaves the whole capture, checked, at captureFinalPath(), and may be tried again. Gives evidence when it has
    // just encoded a capture that is not partial. Fails with CaptureStorageError::noClosedAudio without any chunk.
    std::optional<CaptureAssetEvidence> prepareFinal(bool partial, const std::stop_token& stop = {});
    // For when the library has committed the final file.
    CaptureCleanup cleanupPlan() const;
    // Removes an archive from which no recording can ever be made, and says whether it did.
    bool discardIfEmpty();
    // Whether the mount that holds the archive's files was cut off under it (isCutOffFileSystem): then nothing that it
    // holds open can be reached again, and the archive must be reopened from its folder.
    bool isCutOff() const;
    // The archive of capture `id` as its folder holds it now, as scan() finds it; fails with missingAudio where there
    // is none that nobody holds.
    static CaptureWriter reopen(const SafeLibraryPaths& paths, const Uuid& id);

private:
    CaptureWriter(SafeLibraryPaths paths, CaptureManifest manifest, FileDescriptor lease);

    class ChunkSeal;

    void persist() const;
    // Writes the journal at once and leaves its flush behind the writing.
    void persistBehind();
    void openChunk();
    void openFollowingChunk();
    void rollOver();
    // Waits for the seals behind the writing, and fails as the first that cannot be completed does.
    void settle();
    // The writer's part of a seal that has run to its end.
    void handOn(const ChunkSealer::Seal& seal);
    void adoptUnfinishedChunk();
    bool adoptFollowingChunk();
    void closeOpenChunk();
    void closeChunk();
    void sealChunk();
    // `start` is the chunk's first frame in the capture, `index` its place among the chunks.
    void announce(const CaptureChunk& chunk, std::int64_t start, std::size_t index, const LibraryFileStamp& stamp);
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
    // Of the seal queued last, while it is that of a full chunk: the chunk that follows may still be named by it.
    std::shared_ptr<LastJournal<JournalText>> lastOfFullChunk_;
    // The frames of the last packet that were written before a failure cut it short.
    std::int64_t partway_ = 0;
    // From the move of the last chunk until both folders are flushed after it.
    bool moveUnflushed_ = false;
    // Apart, so that the writer may move. It goes first, so that no seal outlives the lease.
    std::unique_ptr<ChunkSealer> sealer_ = std::make_unique<ChunkSealer>();
};

} // namespace orvane
