#pragma once

#include "core/capture/PreparedSourceCapture.h"
#include "core/capture/SourceCapturePacket.h"
#include "local/capture/CaptureCleanup.h"
#include "local/capture/CaptureFiles.h"
#include "local/capture/ChunkSealer.h"
#include "local/capture/LiveCaptureEncoding.h"
#include "local/capture/SealedCaptureChunk.h"
#include "local/capture/SourceArchiveJournal.h"

namespace orvane {

// The archive of a capture that keeps its sources apart: each source and their mix in two-second chunks, and a
// journal from which a recording can be made whenever the process dies. A crash loses at most the open chunk of each
// source. A chunk that fills is flushed and sealed on a thread of its own while the next one takes the audio; the
// next one's file is found by its name when the journal does not list it yet. It holds the capture's lock for as
// long as it lives. No failure harms the sealed chunks. Not thread-safe.
class SourceCaptureWriter {
public:
    struct EncodingMetrics {
        // As they were when finishing began.
        std::map<SourceTrackKind, LiveCaptureEncoding::Backlog> tracks;
        // The tracks whose file was encoded while recording.
        std::set<SourceTrackKind> streamedKinds;
        Duration sourceChecks{};
        Duration finishWait{};
    };

    struct Finished {
        PreparedSourceCapture capture;
        // Present when the mix of a complete capture has just been encoded.
        std::optional<CaptureAssetEvidence> evidence;
        EncodingMetrics metrics;
    };

    // Creates the archive of a new capture. `onSealed` is told of the chunks of the mix. Fails with
    // SourceCaptureError::resourceLimit while another holder has the capture's lock or when an archive has used the id.
    SourceCaptureWriter(SafeLibraryPaths paths, Uuid id, CaptureSourceSelection selection, std::string_view title,
                        SealedChunkHandler onSealed = {});

    // Reopens the archives that nobody holds. Their chunks are not read yet.
    static CaptureScan<SourceCaptureWriter> scan(const SafeLibraryPaths& paths);

    const SourceArchiveManifest& manifest() const { return journal_.manifest(); }
    // Place a packet here before appending it. A change reaches the disk with the next chunk.
    SourceCaptureTimeline& timeline() { return journal_.manifest().timeline; }
    std::int64_t mixedFrames() const;

    // These fail with SourceCaptureError::resourceLimit after twelve hours. After any other failure, as of a full
    // disk, the same packet may be given again: it goes on where the failure cut it short.
    void append(const SourceCapturePacket& packet, std::int64_t recordedStart, bool afterGap);
    void appendMix(const CapturePacket& packet);
    // The mix written so far no longer follows the sources, as when a failed write cost it what the mixer held: saving
    // makes it again from them, however close to their length it is.
    void abandonMix() { mixAbandoned_ = true; }
    // What the appends do first, for the time between packets: hands on the chunks sealed behind the writing, and
    // completes a seal that failed, or fails as it does.
    void keepUp();
    // Keeps a packet that has no place on the timeline. It joins no recording, and the archive outlasts its commit.
    void preserveUnmapped(const SourceCapturePacket& packet);
    // Seals every open chunk, however short, and writes the timeline down.
    void checkpoint();

    // Leaves the finished tracks, checked, where the library expects them, and may be tried again. Where the chunks
    // fall short of the timeline, it makes a partial capture of what they hold.
    // Fails with CaptureStorageError::noClosedAudio when that is nothing.
    Finished prepare(const std::stop_token& stop = {});
    // The same after a crash. It trusts only a mix that had been finished, and else mixes the sources again.
    PreparedSourceCapture prepareRecovery(const std::stop_token& stop = {});
    // Fails with changedAudio unless that is the recording which this archive became.
    void verifyCommitted(const StoredSourceCapture& stored, const std::string& primaryFingerprint) const;
    // For when the library has committed the tracks. It leaves a chunk that was never closed, with the journal.
    CaptureCleanup cleanupPlan() const;
    // Removes an archive that holds nothing at all, and says whether it did.
    bool discardIfEmpty();
    // Whether the mount that holds the archive's files was cut off under it (isCutOffFileSystem): then nothing that it
    // holds open can be reached again, and the archive must be reopened from its folder.
    bool isCutOff() const;
    // The archive of capture `id` as its folder holds it now, as scan() finds it; fails with missingAudio where there
    // is none that nobody holds.
    static SourceCaptureWriter reopen(const SafeLibraryPaths& paths, const Uuid& id);

private:
    struct Track {
        // Present while a chunk is open.
        std::optional<CaptureAudioSink> sink;
        // Of the sealed chunks.
        std::size_t count = 0;
        std::int64_t frames = 0;
        // Absent in a reopened archive.
        std::unique_ptr<LiveCaptureEncoding> encoder;
        // The start of a packet that a failure cut short, and its frames that were written.
        std::optional<std::pair<std::int64_t, std::int64_t>> partway;
        // From the move of a chunk that is sealed here until both folders are flushed after it.
        bool moveUnflushed = false;
    };

    SourceCaptureWriter(SafeLibraryPaths paths, SourceArchiveManifest manifest, FileDescriptor lease);

    class ChunkSeal;
    using LastWrite = LastJournal<SourceArchiveJournal::Write>;

    // `place` gives the kind, the epoch and the starts.
    void write(const CapturePacket& packet, const SourceArchiveChunk& place);
    void openChunk(SourceArchiveChunk chunk, const CaptureFormat& format, std::int64_t framesIn);
    void openFollowingChunk(const SourceArchiveChunk& chunk, const CaptureFormat& format);
    void rollOver(SourceTrackKind kind);
    void nameBehind(SourceTrackKind kind);
    void writeBehind(SourceArchiveJournal::Write write);
    void closeBehind(SourceTrackKind kind);
    // Waits for the seals behind the writing, and fails as the first that cannot be completed does.
    void settle();
    // The writer's part of a seal that has run to its end.
    void handOn(const ChunkSealer::Seal& seal);
    void persist();
    // Writes the journal at once and leaves its flush behind the writing; only while no seal behind the writing would
    // write the journal after it.
    void persistBehind();
    bool adoptFollowingChunk(SourceTrackKind kind);
    void settleFailedChunk(SourceTrackKind kind);
    void adoptUnfinishedChunk(SourceTrackKind kind);
    std::int64_t placeOnTimeline(const SourceArchiveChunk& open, std::int64_t held);
    void close(SourceTrackKind kind);
    LibraryFileStamp closeFile(SourceTrackKind kind);
    void seal(SourceTrackKind kind, const std::optional<LibraryFileStamp>& closedAs);
    // `start` is the frames of the track before the chunk.
    void announce(const SourceArchiveChunk& chunk, const LibraryFileStamp& stamp, std::int64_t start);
    LibraryFileStamp validate(const SourceArchiveChunk& chunk, const LibraryPath& path) const;

    void verifySealed(const SourceArchiveChunk& chunk);
    void rebuildMix(const std::stop_token& stop);
    void removeDerivedFiles() const;
    EncodingMetrics checkWhileEncodersFinish(const std::stop_token& stop);
    Finished assemble(const std::stop_token& stop);

    SafeLibraryPaths paths_;
    FileDescriptor lease_;
    SourceArchiveJournal journal_;
    SealedChunkHandler onSealed_;
    bool recovering_ = false;
    bool mixAbandoned_ = false;
    std::map<SourceTrackKind, Track> tracks_;
    // Of the chunks that this writer has hashed, which spares hashing them again.
    std::map<Uuid, LibraryFileStamp> sealed_;
    // Of the seal queued last, whose last journal may still be brought up to date.
    std::shared_ptr<LastWrite> lastQueued_;
    // Apart, so that the writer may move.
    std::unique_ptr<ChunkSealer> sealer_ = std::make_unique<ChunkSealer>();
};

} // namespace orvane
