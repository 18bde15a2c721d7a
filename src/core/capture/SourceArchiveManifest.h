#pragma once

#include "base/Date.h"
#include "core/capture/CaptureStorage.h"
#include "core/capture/JournalText.h"
#include "core/capture/StoredSourceCapture.h"

// The journal of a capture that keeps its sources apart; see docs/formats/source-archive.md.
namespace orvane {

// The tracks of an archive: each source as it was heard, and their mix.
ORVANE_ENUM(SourceTrackKind, microphone, primary, system);

SourceTrackKind trackOf(CaptureSourceRole role);
// Nothing for the mix.
std::optional<CaptureSourceRole> roleOf(SourceTrackKind kind);
// The id of the track's finished file.
Uuid trackArtifactID(const Uuid& session, SourceTrackKind kind);

// Twelve hours.
inline constexpr std::int64_t maximumMixFrames = std::int64_t{maximumCaptureChunks} * 2 * SourceCaptureMath::outputRate;

struct SourceArchiveChunk {
    Uuid id;
    SourceTrackKind kind = SourceTrackKind::primary;
    // Among the chunks of its kind.
    std::size_t index = 0;
    CaptureFormat format;
    Uuid epoch;
    // For the mix, its position in the recording.
    std::int64_t hostStart = 0;
    // Absent for audio that has no place on the timeline.
    std::optional<std::int64_t> recordedStart;
    // Both are empty while the chunk is being written.
    std::int64_t frames = 0;
    std::string fingerprint;

    bool isPlacedSource() const { return kind != SourceTrackKind::primary && recordedStart; }

    ORVANE_JSON_FIELDS(id, kind, index, format, epoch, hostStart, recordedStart, frames, fingerprint)
};

struct SourceArchivePage {
    static constexpr std::size_t chunksPerPage = 256;
    static constexpr std::size_t maximumPages = 254;
    static constexpr std::size_t maximumBytes = 1'048'576;

    Uuid id;
    std::size_t count = chunksPerPage;
    std::string fingerprint;

    ORVANE_JSON_FIELDS(id, count, fingerprint)
};

struct SourceArchivePageBody {
    Uuid session;
    std::vector<SourceArchiveChunk> chunks;

    ORVANE_JSON_FIELDS(session, chunks)
};

struct SourceArchiveManifest {
    Uuid id;
    std::string title;
    Date createdAt;
    SourceCaptureTimeline timeline;
    // Every closed chunk in the order of closing, those of the pages included.
    std::vector<SourceArchiveChunk> chunks;
    // The chunk of each kind that is being written or sealed.
    std::map<SourceTrackKind, SourceArchiveChunk> pending;
    std::map<SourceTrackKind, SourceAudioAsset> finals;
    // Whether audio arrived that has no place on the timeline.
    bool unmapped = false;
    std::vector<SourceArchivePage> pages;
    // Counts how often the pages were written anew.
    std::optional<int> revision;

    // `unpagedChunks` is the JSON, without brackets, of the chunks that are in no page.
    JournalText encode(const SharedAppendText& unpagedChunks) const;
    // The result lacks the chunks of its pages.
    static SourceArchiveManifest decode(std::string_view bytes);

    Uuid chunkID(SourceTrackKind kind, std::size_t index) const;
    // The chunk that goes on just where the last closed chunk of `kind` ends, when that one is full: the chunk which
    // a full one is followed by, whose file the archive may have begun before its journal lists it.
    std::optional<SourceArchiveChunk> followingChunk(SourceTrackKind kind) const;
    Uuid pageID(std::size_t number) const;
    // The selection's sources, then the mix.
    std::vector<SourceTrackKind> kinds() const;
    // The closed chunks of `kind` that have a place on the timeline, and their frames.
    std::vector<SourceArchiveChunk> placedChunks(SourceTrackKind kind) const;
    std::int64_t placedFrames(SourceTrackKind kind) const;
    // Whether the closed chunks hold all the audio of the sources that the timeline knows of.
    bool holdsAllSourceAudio() const;
    // The frames that the timeline places in its epoch after the closed chunks of a source: what an open chunk of
    // that source may hold.
    std::int64_t unplacedFrames(const SourceArchiveChunk& open) const;
    // Whether a staging file may hold audio that the journal cannot vouch for.
    bool hasUnresolvedInput() const;

    // Both fail with CaptureStorageError::corruptJournal: the first for a chunk or a track that is out of place, the
    // second unless each chunk of a source lies just where the timeline puts it.
    void validateLayout() const;
    void validateRawProvenance() const;

    // Replaces the timeline with a partial one of just the closed chunks, and forgets the mix and the finished files.
    void rebuildTimeline();
};

} // namespace orvane
