#include "local/capture/SourceCaptureWriter.h"

#include "base/Log.h"
#include "base/Numbers.h"
#include "core/library/RecordingTitle.h"
#include "local/capture/SourceArchiveFiles.h"
#include "platform/files/Files.h"

namespace orvane {

using namespace SourceArchiveFiles;

namespace {

constexpr auto primary = SourceTrackKind::primary;
// Seals behind the writing: one for each chunk of the three tracks, as each names the chunk after it, for a minute of
// audio whose flushes trail. Beyond it, the writing waits for the disk, and the audio waits in the recorder's buffer.
constexpr std::size_t maximumSealBacklog = 90;

std::int64_t later(std::int64_t time, std::int64_t offset) {
    const auto sum = checkedAdd(time, offset);
    require(sum.has_value(), SourceCaptureError::invalidClock);
    return *sum;
}

// A lock that another holder has and an id that an archive has used are both limits of capturing.
FileDescriptor leaseNewSourceCapture(const SafeLibraryPaths& paths, const Uuid& id) {
    auto lease = paths.lease(captureLockPath(id));
    require(lease.has_value() && !isCaptureIDUsed(paths, id), SourceCaptureError::resourceLimit);
    return std::move(*lease);
}

LibraryFileStamp validateChunk(const SafeLibraryPaths& paths, const Uuid& session, const SourceArchiveChunk& chunk,
                               const LibraryPath& path) {
    const auto file = measureChunk(paths, path, chunk.format, chunk.frames);
    paths.validateSourceOwner(path, session, chunk.id);
    require(file.fingerprint == chunk.fingerprint, CaptureStorageError::corruptJournal);
    return file.stamp;
}

bool isSamePlace(const SourceArchiveChunk& a, const SourceArchiveChunk& b) {
    return a.kind == b.kind && a.epoch == b.epoch && a.hostStart == b.hostStart && a.recordedStart == b.recordedStart &&
           a.format == b.format;
}

void removeCommitted(const SafeLibraryPaths& paths, const SourceArchiveManifest& manifest) {
    for (const auto& chunk : manifest.chunks)
        removeChunk(paths, manifest.id, chunk);
    for (const auto& [kind, chunk] : manifest.pending)
        if (chunk.frames > 0)
            removeChunk(paths, manifest.id, chunk);
    for (const auto& [kind, asset] : manifest.finals)
        paths.removeSourceOwned(finalPath(manifest.id, kind), manifest.id, trackArtifactID(manifest.id, kind));
    if (!manifest.pending.empty())
        return;
    paths.remove(sourceJournalPath(manifest.id));
    for (const auto& page : manifest.pages)
        paths.remove(pagePath(page.id));
}

} // namespace

// What close() and seal() do for a chunk that filled, in their order, away from the writing: the flush of its file,
// the journal that holds its length, the move and the journal that lists it. Or only a journal, which names the chunk
// that the writing has opened. Each step may be tried again.
class SourceCaptureWriter::ChunkSeal final : public ChunkSealer::Seal {
public:
    struct Closing {
        CaptureAudioSink sink;
        SourceArchiveChunk chunk;
        // The frames of its track before it.
        std::int64_t start = 0;
        LibraryFileStamp closedAs;
        SourceArchiveJournal::Write closed;
    };

    ChunkSeal(SafeLibraryPaths paths, std::optional<Closing> closing, std::shared_ptr<LastWrite> last)
        : paths_(std::move(paths)),
          closing_(std::move(closing)),
          last_(std::move(last)),
          step_(closing_ ? Step::flush : Step::last) {}

    void run() override {
        if (step_ == Step::flush)
            flush();
        if (step_ == Step::close)
            closeChunk();
        if (step_ == Step::move)
            move();
        if (step_ == Step::last) {
            SourceArchiveJournal::write(paths_, last_->take());
            step_ = Step::done;
        }
    }

    const std::optional<Closing>& closing() const { return closing_; }
    SourceArchiveJournal::Write last() const { return last_->take(); }
    const LibraryFileStamp& stamp() const { return stamp_.value(); }
    bool isDoubtful() const { return doubtful_ || (closing_ && closing_->sink.isDoubtful()); }

private:
    enum class Step { flush, close, move, last, done };

    // A flush that is tried again after one that failed may say that the file is on the disk when the system has
    // dropped what it could not write, so the chunk is owned up to as one that may be incomplete.
    void flush() {
        doubtful_ = std::exchange(flushBegun_, true);
        closing_->sink.finish();
        paths_.faults().reach(CaptureFault::afterChunkFinish);
        step_ = Step::close;
    }

    void closeChunk() {
        SourceArchiveJournal::write(paths_, closing_->closed);
        paths_.faults().reach(CaptureFault::afterChunkClose);
        step_ = Step::move;
    }

    void move() {
        const auto& chunk = closing_->chunk;
        const auto& session = closing_->closed.session;
        const auto path = sealedPath(chunk);
        if (!paths_.hasEntry(path)) {
            if (paths_.captureStamp(stagingPath(chunk)) != closing_->closedAs)
                validateChunk(paths_, session, chunk, stagingPath(chunk));
            moveUnflushed_ = true;
            paths_.move(stagingPath(chunk), path);
        } else if (moveUnflushed_) {
            // The rename is done but its flush failed: it is done again, and not believed, as the chunk's own.
            doubtful_ = true;
            paths_.syncMove(stagingPath(chunk), path);
        }
        moveUnflushed_ = false;
        paths_.faults().reach(CaptureFault::afterChunkMove);
        auto stamp = paths_.captureStamp(path);
        if (!stamp.equalsAfterMove(closing_->closedAs))
            stamp = validateChunk(paths_, session, chunk, path);
        stamp_ = stamp;
        step_ = Step::last;
    }

    SafeLibraryPaths paths_;
    std::optional<Closing> closing_;
    std::shared_ptr<LastWrite> last_;
    Step step_;
    std::optional<LibraryFileStamp> stamp_;
    bool flushBegun_ = false;
    // From a move's start until both folders are flushed after it.
    bool moveUnflushed_ = false;
    bool doubtful_ = false;
};

SourceCaptureWriter::SourceCaptureWriter(SafeLibraryPaths paths, Uuid id, CaptureSourceSelection selection,
                                         std::string_view title, SealedChunkHandler onSealed)
    : paths_(std::move(paths)),
      lease_(leaseNewSourceCapture(paths_, id)),
      journal_(paths_, {id, RecordingTitle(title).value(), Date::now(), SourceCaptureTimeline(std::move(selection))}),
      onSealed_(std::move(onSealed)) {
    persistBehind();
    paths_.faults().reach(CaptureFault::afterJournal);
}

SourceCaptureWriter::SourceCaptureWriter(SafeLibraryPaths paths, SourceArchiveManifest manifest, FileDescriptor lease)
    : paths_(std::move(paths)), lease_(std::move(lease)), journal_(paths_, std::move(manifest)), recovering_(true) {
    for (const auto& chunk : journal_.manifest().chunks) {
        ++tracks_[chunk.kind].count;
        tracks_[chunk.kind].frames += chunk.frames;
    }
}

CaptureScan<SourceCaptureWriter> SourceCaptureWriter::scan(const SafeLibraryPaths& paths) {
    auto found = scanArchives<SourceCaptureWriter>(
        paths, LibraryFolder::SourceJournals, [&](const LibraryPath& journal, FileDescriptor lease) {
            return SourceCaptureWriter(paths, SourceArchiveJournal::read(paths, journal.id()), std::move(lease));
        });
    removeOrphanedPages(paths);
    return found;
}

std::int64_t SourceCaptureWriter::mixedFrames() const {
    const auto found = tracks_.find(primary);
    if (found == tracks_.end())
        return 0;
    const auto& track = found->second;
    return track.frames + (track.sink ? track.sink->frames() : 0);
}

void SourceCaptureWriter::append(const SourceCapturePacket& packet, std::int64_t recordedStart, bool afterGap) {
    require(hasRole(timeline().selection().mode(), packet.role), SourceCaptureError::invalidSelection);
    const auto kind = trackOf(packet.role);
    if (afterGap)
        closeBehind(kind);
    write(packet.audio,
          {.kind = kind, .epoch = packet.epoch, .hostStart = packet.hostStart, .recordedStart = recordedStart});
}

void SourceCaptureWriter::appendMix(const CapturePacket& packet) {
    require(packet.format() == CaptureFormat(SourceCaptureMath::outputRate, 1), SourceCaptureError::invalidFormat);
    const auto start = SourceCaptureMath::duration(mixedFrames(), packet.format());
    const auto& epochs = timeline().epochs();
    write(packet, {.kind = primary,
                   .epoch = epochs.empty() ? Uuid::random() : epochs.back().id,
                   .hostStart = start,
                   .recordedStart = start});
}

void SourceCaptureWriter::keepUp() {
    sealer_->keepUp(maximumSealBacklog, [this](const ChunkSealer::Seal& seal) { handOn(seal); });
}

void SourceCaptureWriter::preserveUnmapped(const SourceCapturePacket& packet) {
    timeline().markPartial();
    if (!std::exchange(journal_.manifest().unmapped, true))
        checkpoint();
    require(hasRole(timeline().selection().mode(), packet.role), CaptureStorageError::corruptJournal);
    const auto kind = trackOf(packet.role);
    close(kind);
    write(packet.audio, {.kind = kind, .epoch = packet.epoch, .hostStart = packet.hostStart});
    close(kind);
}

// A track that cannot be closed must not cost the others their open chunks.
void SourceCaptureWriter::checkpoint() {
    settle();
    Outcome<> result;
    for (const auto kind : allCases<SourceTrackKind>()) {
        if (const auto closed = outcomeOf([&] { close(kind); }); result)
            result = closed;
    }
    unwrap(result);
    persist();
    paths_.faults().reach(CaptureFault::afterCheckpoint);
}

void SourceCaptureWriter::write(const CapturePacket& packet, const SourceArchiveChunk& place) {
    const auto& format = packet.format();
    const auto chunkLength = captureChunkLength(format);
    keepUp();
    auto& track = tracks_[place.kind];
    auto& sink = track.sink;
    const auto partway = std::exchange(track.partway, std::nullopt);
    std::int64_t done = partway && partway->first == place.hostStart ? partway->second : 0;
    try {
        while (done < packet.frames()) {
            // A chunk whose close failed is closed before anything more is written.
            if (sink && (sink->frames() == chunkLength || !sink->takesAudio()))
                close(place.kind);
            if (!sink)
                openChunk(place, format, done);
            require(manifest().pending.at(place.kind).format == format, SourceCaptureError::invalidFormat);
            const auto frames = std::min(chunkLength - sink->frames(), packet.frames() - done);
            sink->write(packet.samples().subspan(static_cast<std::size_t>(done * format.channels()),
                                                 static_cast<std::size_t>(frames * format.channels())));
            done += frames;
            paths_.faults().reach(CaptureFault::afterChunkWrite);
            if (sink->frames() == chunkLength && recovering_)
                close(place.kind);
            else if (sink->frames() == chunkLength)
                rollOver(place.kind);
        }
    } catch (...) {
        track.partway.emplace(place.hostStart, done);
        throw;
    }
}

void SourceCaptureWriter::openChunk(SourceArchiveChunk chunk, const CaptureFormat& format, std::int64_t framesIn) {
    auto& manifest = journal_.manifest();
    auto& track = tracks_[chunk.kind];
    const auto offset = SourceCaptureMath::duration(framesIn, format);
    chunk.format = format;
    chunk.hostStart = later(chunk.hostStart, offset);
    if (chunk.recordedStart)
        chunk.recordedStart = later(*chunk.recordedStart, offset);
    if (const auto following = manifest.followingChunk(chunk.kind);
        !recovering_ && !manifest.pending.contains(chunk.kind) && following && following->index == track.count &&
        isSamePlace(*following, chunk))
        return openFollowingChunk(*following, format);

    if (!recovering_ && manifest.pending.contains(chunk.kind))
        settleFailedChunk(chunk.kind);
    require(track.count < maximumCaptureChunks && !manifest.pending.contains(chunk.kind),
            SourceCaptureError::resourceLimit);
    chunk.id = manifest.chunkID(chunk.kind, track.count);
    chunk.index = track.count;
    manifest.pending.emplace(chunk.kind, chunk);
    if (recovering_)
        persist();
    else
        nameBehind(chunk.kind);
    // A mix made again takes the names of the chunks of the one before it, and a recovery that is run again meets
    // what an earlier one left of them.
    if (recovering_)
        paths_.removeSourceOwned(sealedPath(chunk), manifest.id, chunk.id);
    auto file = (recovering_ ? recreateOwned : createOwned)(paths_, stagingPath(chunk), manifest.id);
    paths_.faults().reach(CaptureFault::afterChunkCreate);
    track.sink.emplace(std::move(file), format, CaptureAudioSink::Mode::uncompressed);
}

// The chunk that goes on where a full one ends takes the audio at once. The journal names it once the seals before
// it are on the disk; until then recovery finds its file by its name.
void SourceCaptureWriter::openFollowingChunk(const SourceArchiveChunk& chunk, const CaptureFormat& format) {
    auto& manifest = journal_.manifest();
    require(chunk.index < maximumCaptureChunks, SourceCaptureError::resourceLimit);
    manifest.pending.emplace(chunk.kind, chunk);
    try {
        writeBehind(journal_.stage());
    } catch (...) {
        manifest.pending.erase(chunk.kind);
        throw;
    }
    auto file = createOwned(paths_, stagingPath(chunk), manifest.id);
    paths_.faults().reach(CaptureFault::afterChunkCreate);
    tracks_[chunk.kind].sink.emplace(std::move(file), format, CaptureAudioSink::Mode::uncompressed);
}

// The audio does not wait for the journal that names a chunk. Behind seals that write, it is written after them, so
// that it never names as sealed what is not on the disk yet; until then a death loses only what the chunk took
// meanwhile, as it would lose the audio that waited for them in memory. Without such seals it is written at once and
// flushed behind, as at the start of a capture.
void SourceCaptureWriter::nameBehind(SourceTrackKind kind) {
    auto& manifest = journal_.manifest();
    if (!sealer_->writesQueued())
        return persistBehind();
    try {
        writeBehind(journal_.stage());
    } catch (...) {
        manifest.pending.erase(kind);
        throw;
    }
}

// The last write of the seal queued last takes a later journal in place of its own, unless it has begun.
void SourceCaptureWriter::writeBehind(SourceArchiveJournal::Write write) {
    if (lastQueued_ && lastQueued_->update(write))
        return;
    lastQueued_ = std::make_shared<LastWrite>(std::move(write));
    sealer_->submit(std::make_unique<ChunkSeal>(paths_, std::nullopt, lastQueued_));
}

// At a gap the chunk ends where its audio does, and is sealed behind the writing as a full one is. One whose close
// failed is closed here.
void SourceCaptureWriter::closeBehind(SourceTrackKind kind) {
    const auto& sink = tracks_[kind].sink;
    if (recovering_ || !sink || sink->frames() == 0 || !sink->takesAudio())
        return close(kind);
    keepUp();
    rollOver(kind);
}

// A chunk that fills is sealed behind the writing, as close() and seal() would seal it. The writing sees it sealed at
// once; a seal that failed is completed, or fails, at the next write.
void SourceCaptureWriter::rollOver(SourceTrackKind kind) {
    auto& manifest = journal_.manifest();
    auto& track = tracks_[kind];
    auto& pending = manifest.pending.at(kind);
    track.sink->complete();
    const auto file = measureChunk(paths_, stagingPath(pending), pending.format, track.sink->frames());
    pending.frames = track.sink->frames();
    pending.fingerprint = file.fingerprint;
    auto closed = outcomeOf([&] { return journal_.stage(); });
    if (!closed) {
        pending.frames = 0;
        pending.fingerprint.clear();
        unwrap(std::move(closed));
    }
    const auto chunk = pending;
    manifest.chunks.push_back(chunk);
    manifest.pending.erase(kind);
    auto sealed = outcomeOf([&] { return journal_.stage(); });
    if (!sealed) {
        manifest.chunks.pop_back();
        manifest.pending.emplace(kind, chunk);
        unwrap(std::move(sealed));
    }
    const auto start = std::exchange(track.frames, track.frames + chunk.frames);
    ++track.count;
    auto last = std::make_shared<LastWrite>(std::move(*sealed));
    sealer_->submit(std::make_unique<ChunkSeal>(
        paths_, ChunkSeal::Closing{std::move(*track.sink), chunk, start, file.stamp, std::move(*closed)}, last));
    lastQueued_ = std::move(last);
    track.sink.reset();
}

// Every write of the journal waits for those behind the writing, so that the journal never runs ahead of the disk.
void SourceCaptureWriter::persist() {
    settle();
    journal_.persist();
}

void SourceCaptureWriter::persistBehind() {
    lastQueued_.reset();
    if (const auto journal = journal_.persistUnflushed())
        sealer_->submit(std::make_unique<JournalFlush>(paths_, *journal));
}

void SourceCaptureWriter::settle() {
    sealer_->settle([this](const ChunkSealer::Seal& seal) { handOn(seal); });
}

void SourceCaptureWriter::handOn(const ChunkSealer::Seal& done) {
    const auto& seal = static_cast<const ChunkSeal&>(done);
    if (seal.isDoubtful())
        timeline().markPartial();
    if (const auto& closing = seal.closing(); closing) {
        journal_.written(closing->closed);
        sealed_.insert_or_assign(closing->chunk.id, seal.stamp());
        if (closing->chunk.recordedStart)
            announce(closing->chunk, seal.stamp(), closing->start);
    }
    journal_.written(seal.last());
}

// What a failure left of the last chunk, before the next one opens: a closed chunk is sealed, and one that never
// took audio is given up with its file.
void SourceCaptureWriter::settleFailedChunk(SourceTrackKind kind) {
    auto& pending = journal_.manifest().pending;
    const auto chunk = pending.at(kind);
    if (chunk.frames > 0)
        return seal(kind, std::nullopt);
    paths_.removeSourceOwned(stagingPath(chunk), manifest().id, chunk.id);
    pending.erase(kind);
}

void SourceCaptureWriter::close(SourceTrackKind kind) {
    if (!tracks_[kind].sink && !manifest().pending.contains(kind))
        return;
    settle();
    // A chunk that took no audio, as when the disk filled as it opened, goes with its file.
    if (auto& sink = tracks_[kind].sink; sink && sink->frames() == 0) {
        sink.reset();
        return settleFailedChunk(kind);
    }
    const auto closedAs = tracks_[kind].sink ? std::optional(closeFile(kind)) : std::nullopt;
    if (const auto chunk = manifest().pending.find(kind); chunk != manifest().pending.end() && chunk->second.frames > 0)
        seal(kind, closedAs);
}

// The chunk stays open until the journal has its frames, so that a close that failed, as on a full disk, can be
// tried again.
LibraryFileStamp SourceCaptureWriter::closeFile(SourceTrackKind kind) {
    auto& sink = tracks_[kind].sink;
    auto& chunk = journal_.manifest().pending.at(kind);
    sink->finish();
    if (sink->isDoubtful())
        timeline().markPartial();
    paths_.faults().reach(CaptureFault::afterChunkFinish);
    const auto file = measureChunk(paths_, stagingPath(chunk), chunk.format, sink->frames());
    chunk.frames = sink->frames();
    chunk.fingerprint = file.fingerprint;
    try {
        persist();
    } catch (...) {
        chunk.frames = 0;
        chunk.fingerprint.clear();
        throw;
    }
    sink.reset();
    paths_.faults().reach(CaptureFault::afterChunkClose);
    return file.stamp;
}

void SourceCaptureWriter::seal(SourceTrackKind kind, const std::optional<LibraryFileStamp>& closedAs) {
    auto& manifest = journal_.manifest();
    const auto chunk = manifest.pending.at(kind);
    const auto path = sealedPath(chunk);
    auto& moveUnflushed = tracks_[kind].moveUnflushed;
    if (!paths_.hasEntry(path)) {
        if (paths_.captureStamp(stagingPath(chunk)) != closedAs)
            validate(chunk, stagingPath(chunk));
        moveUnflushed = true;
        paths_.move(stagingPath(chunk), path);
    } else if (moveUnflushed) {
        // As behind the writing: the flush is done again, and not believed.
        timeline().markPartial();
        paths_.syncMove(stagingPath(chunk), path);
    }
    moveUnflushed = false;
    paths_.faults().reach(CaptureFault::afterChunkMove);
    auto stamp = paths_.captureStamp(path);
    if (!closedAs || !stamp.equalsAfterMove(*closedAs))
        stamp = validate(chunk, path);

    manifest.chunks.push_back(chunk);
    manifest.pending.erase(kind);
    ++tracks_[kind].count;
    tracks_[kind].frames += chunk.frames;
    sealed_.insert_or_assign(chunk.id, stamp);
    persist();
    if (!recovering_ && chunk.recordedStart)
        announce(chunk, stamp, tracks_[kind].frames - chunk.frames);
}

void SourceCaptureWriter::announce(const SourceArchiveChunk& chunk, const LibraryFileStamp& stamp, std::int64_t start) {
    const auto& id = manifest().id;
    auto& track = tracks_[chunk.kind];
    if (!track.encoder)
        track.encoder =
            std::make_unique<LiveCaptureEncoding>(paths_, id, trackArtifactID(id, chunk.kind), chunk.format);
    track.encoder->submit(sealedPath(chunk), stamp, chunk.frames, chunk.index);
    if (chunk.kind == primary && onSealed_) {
        onSealed_({id, manifest().title, chunk.format, start, chunk.frames, chunk.fingerprint, paths_,
                   sealedPath(chunk), stamp});
    }
}

LibraryFileStamp SourceCaptureWriter::validate(const SourceArchiveChunk& chunk, const LibraryPath& path) const {
    return validateChunk(paths_, manifest().id, chunk, path);
}

CaptureCleanup SourceCaptureWriter::cleanupPlan() const {
    std::vector<Uuid> assets;
    for (const auto& [kind, asset] : manifest().finals)
        assets.push_back(trackArtifactID(manifest().id, kind));
    return {paths_, lease_.duplicate(), std::move(assets),
            [paths = paths_, manifest = manifest()] { removeCommitted(paths, manifest); }};
}

bool SourceCaptureWriter::isCutOff() const {
    return isOnCutOffMount(lease_);
}

SourceCaptureWriter SourceCaptureWriter::reopen(const SafeLibraryPaths& paths, const Uuid& id) {
    auto scan = SourceCaptureWriter::scan(paths);
    const auto found =
        std::ranges::find(scan.writers, id, [](const SourceCaptureWriter& writer) { return writer.manifest().id; });
    require(found != scan.writers.end(), LocalLibraryError::missingAudio);
    return std::move(*found);
}

bool SourceCaptureWriter::discardIfEmpty() {
    settle();
    if (!manifest().chunks.empty() || !manifest().pending.empty() || !manifest().finals.empty())
        return false;
    paths_.remove(sourceJournalPath(manifest().id));
    return true;
}

} // namespace orvane
