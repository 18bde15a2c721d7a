#include "local/capture/CaptureWriter.h"

#include "base/Log.h"
#include "core/capture/StoredSourceCapture.h"
#include "local/library/DescriptorAudioFile.h"
#include "platform/files/Files.h"

namespace orvane {

namespace {

// Seals behind the writing: one for each chunk, as each names the chunk after it, for a minute of audio whose flushes
// trail. Beyond it, the writing waits for the disk, and the audio waits in the recorder's queue.
constexpr std::size_t maximumSealBacklog = 30;

LibraryPath stagingPath(const CaptureChunk& chunk) {
    return {LibraryFolder::CaptureStaging, chunk.id, "caf"};
}

LibraryPath sealedPath(const CaptureChunk& chunk) {
    return {LibraryFolder::CaptureChunks, chunk.id, "caf"};
}

LibraryFileStamp validateChunk(const SafeLibraryPaths& paths, const CaptureFormat& format, const CaptureChunk& chunk,
                               const LibraryPath& path) {
    const auto file = measureChunk(paths, path, format, chunk.frames);
    require(file.fingerprint == chunk.fingerprint, CaptureStorageError::corruptJournal);
    return file.stamp;
}

// The journal goes last, so that an interrupted removal is found and completed.
void removeArchive(const SafeLibraryPaths& paths, const CaptureManifest& manifest) {
    const auto removeChunk = [&](const CaptureChunk& chunk) {
        paths.remove(sealedPath(chunk));
        paths.remove(stagingPath(chunk));
    };
    if (manifest.pending())
        removeChunk(*manifest.pending());
    std::ranges::for_each(manifest.chunks(), removeChunk);
    // And those that the writing had begun before the journal named them.
    for (auto index = manifest.chunks().size() + (manifest.pending() ? 1 : 0);; ++index) {
        const CaptureChunk chunk{CaptureManifest::chunkID(manifest.id(), index)};
        if (!paths.hasEntry(stagingPath(chunk)))
            break;
        paths.remove(stagingPath(chunk));
    }
    paths.remove(captureFinalPath(manifest.id()));
    paths.remove(captureJournalPath(manifest.id()));
}

} // namespace

// What closeChunk() and sealChunk() do for a chunk that filled, in their order, away from the writing: the flush of
// its file, the journal that holds its length, the move and the journal that lists it. Or only a journal, which names
// the chunk that the writing has opened. Each step may be tried again.
class CaptureWriter::ChunkSeal final : public ChunkSealer::Seal {
public:
    struct Closing {
        CaptureAudioSink sink;
        CaptureChunk chunk;
        CaptureFormat format;
        LibraryFileStamp closedAs;
        // The journal that holds the chunk's length.
        JournalText closed;
        // The chunk's first frame in the capture, and its place among the chunks.
        std::int64_t start;
        std::size_t index;
    };

    ChunkSeal(SafeLibraryPaths paths, LibraryPath journal, std::optional<Closing> closing,
              std::shared_ptr<LastJournal<JournalText>> last)
        : paths_(std::move(paths)),
          journal_(std::move(journal)),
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
        if (step_ == Step::last)
            writeLast();
    }

    const std::optional<Closing>& closing() const { return closing_; }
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
        paths_.writeCache(closing_->closed.bytes(), journal_);
        paths_.faults().reach(CaptureFault::afterChunkClose);
        step_ = Step::move;
    }

    void move() {
        const auto& chunk = closing_->chunk;
        const auto path = sealedPath(chunk);
        if (!paths_.hasEntry(path)) {
            if (paths_.captureStamp(stagingPath(chunk)) != closing_->closedAs)
                validateChunk(paths_, closing_->format, chunk, stagingPath(chunk));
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
            stamp = validateChunk(paths_, closing_->format, chunk, path);
        stamp_ = stamp;
        step_ = Step::last;
    }

    void writeLast() {
        paths_.writeCache(last_->take().bytes(), journal_);
        step_ = Step::done;
        if (closing_)
            paths_.faults().reach(CaptureFault::afterCheckpoint);
    }

    SafeLibraryPaths paths_;
    LibraryPath journal_;
    std::optional<Closing> closing_;
    std::shared_ptr<LastJournal<JournalText>> last_;
    Step step_;
    std::optional<LibraryFileStamp> stamp_;
    bool flushBegun_ = false;
    // From a move's start until both folders are flushed after it.
    bool moveUnflushed_ = false;
    bool doubtful_ = false;
};

CaptureWriter::CaptureWriter(SafeLibraryPaths paths, Uuid id, CaptureFormat format, std::string_view title,
                             SealedChunkHandler onSealed)
    : paths_(std::move(paths)),
      lease_(leaseNewCapture(paths_, id)),
      manifest_(id, format, title, Date::now()),
      onSealed_(std::move(onSealed)),
      track_(std::make_unique<LiveCaptureEncoding>(paths_, id, id, format)) {
    persistBehind();
    paths_.faults().reach(CaptureFault::afterJournal);
}

CaptureWriter::CaptureWriter(SafeLibraryPaths paths, CaptureManifest manifest, FileDescriptor lease)
    : paths_(std::move(paths)), lease_(std::move(lease)), manifest_(std::move(manifest)) {}

CaptureWriter::~CaptureWriter() {
    if (sealer_)
        bestEffort("capture", [&] { sealer_->settle([](const ChunkSealer::Seal&) {}); });
}

CaptureScan<CaptureWriter> CaptureWriter::scan(const SafeLibraryPaths& paths) {
    const auto reopen = [&](const LibraryPath& journal, FileDescriptor lease) {
        const auto bytes = paths.readHandle(journal).readAll(maximumCaptureJournalBytes);
        return CaptureWriter(paths, CaptureManifest::decode(bytes, journal.id()), std::move(lease));
    };
    return scanArchives<CaptureWriter>(paths, LibraryFolder::CaptureJournals, reopen);
}

void CaptureWriter::persist() const {
    paths_.writeCache(manifest_.encode(), captureJournalPath(manifest_.id()));
}

// Only while no seal behind the writing would write the journal after it.
void CaptureWriter::persistBehind() {
    lastOfFullChunk_.reset();
    const auto journal = captureJournalPath(manifest_.id());
    paths_.replaceCache(manifest_.encode(), journal);
    sealer_->submit(std::make_unique<JournalFlush>(paths_, journal));
}

void CaptureWriter::append(const CapturePacket& packet) {
    const auto& format = manifest_.format();
    require(packet.format() == format, CaptureDomainError::invalidFormat);
    const auto chunkLength = captureChunkLength(format);
    const auto channels = static_cast<std::size_t>(format.channels());
    keepUp();
    auto done = std::exchange(partway_, 0);
    try {
        while (done < packet.frames()) {
            if (!sink_)
                openChunk();
            const auto frames = std::min(chunkLength - sink_->frames(), packet.frames() - done);
            sink_->write(packet.samples().subspan(static_cast<std::size_t>(done) * channels,
                                                  static_cast<std::size_t>(frames) * channels));
            done += frames;
            paths_.faults().reach(CaptureFault::afterChunkWrite);
            if (sink_->frames() == chunkLength)
                rollOver();
        }
    } catch (...) {
        partway_ = done;
        throw;
    }
}

void CaptureWriter::keepUp() {
    sealer_->keepUp(maximumSealBacklog, [this](const ChunkSealer::Seal& seal) { handOn(seal); });
}

void CaptureWriter::checkpoint() {
    settle();
    closeOpenChunk();
}

void CaptureWriter::closeOpenChunk() {
    if (sink_)
        closeChunk();
    if (manifest_.pending() && manifest_.pending()->frames > 0)
        sealChunk();
}

// A chunk whose close or seal failed is sealed first. One that never took audio, as when a full disk kept it from
// opening, begins again under its own name. The audio does not wait for the flushes of the journal that names the
// chunk, as at the start of a capture: they follow behind the writing, before the seal of the chunk.
void CaptureWriter::openChunk() {
    if (const auto& chunks = manifest_.chunks();
        !manifest_.pending() && !chunks.empty() && chunks.back().frames == captureChunkLength(manifest_.format()))
        return openFollowingChunk();
    sealer_->settleWrites([this](const ChunkSealer::Seal& seal) { handOn(seal); });
    closeOpenChunk();
    if (const auto& failed = manifest_.pending(); failed && failed->frames == 0)
        paths_.remove(stagingPath(*failed));
    manifest_.openChunk();
    persistBehind();
    sink_.emplace(paths_.create(stagingPath(*manifest_.pending()), true), manifest_.format(),
                  CaptureAudioSink::Mode::uncompressed);
}

// The chunk that goes on where a full one ends takes the audio at once. The journal names it once the seals before it
// are on the disk; until then recovery finds its file by its name. The full chunk's seal names it in the journal that
// lists the full one, unless that is being written already.
// A failure leaves it as one that never took audio.
void CaptureWriter::openFollowingChunk() {
    manifest_.openChunk();
    if (const auto last = std::exchange(lastOfFullChunk_, nullptr); !last || !last->update(manifest_.text())) {
        sealer_->submit(std::make_unique<ChunkSeal>(paths_, captureJournalPath(manifest_.id()), std::nullopt,
                                                    std::make_shared<LastJournal<JournalText>>(manifest_.text())));
    }
    sink_.emplace(paths_.create(stagingPath(*manifest_.pending()), true), manifest_.format(),
                  CaptureAudioSink::Mode::uncompressed);
}

// A chunk that fills is sealed behind the writing, as closeChunk() and sealChunk() would seal it. The writing sees it
// sealed at once; a seal that failed is completed, or fails, at the next append.
void CaptureWriter::rollOver() {
    auto sink = *std::exchange(sink_, std::nullopt);
    std::optional<LibraryFileStamp> closedAs;
    try {
        sink.complete();
        const auto file = measureChunk(paths_, stagingPath(*manifest_.pending()), manifest_.format(), sink.frames());
        manifest_.closeChunk(sink.frames(), file.fingerprint);
        closedAs = file.stamp;
    } catch (const std::exception&) {
        manifest_.markPartial();
        throw;
    }
    auto closed = manifest_.text();
    const auto chunk = *manifest_.pending();
    const auto start = manifest_.totalFrames();
    const auto index = manifest_.chunks().size();
    manifest_.sealChunk();
    auto last = std::make_shared<LastJournal<JournalText>>(manifest_.text());
    sealer_->submit(std::make_unique<ChunkSeal>(
        paths_, captureJournalPath(manifest_.id()),
        ChunkSeal::Closing{std::move(sink), chunk, manifest_.format(), *closedAs, std::move(closed), start, index},
        last));
    lastOfFullChunk_ = std::move(last);
}

void CaptureWriter::settle() {
    sealer_->settle([this](const ChunkSealer::Seal& seal) { handOn(seal); });
}

void CaptureWriter::handOn(const ChunkSealer::Seal& done) {
    const auto& seal = static_cast<const ChunkSeal&>(done);
    if (seal.isDoubtful())
        manifest_.markPartial();
    if (const auto& closing = seal.closing())
        announce(closing->chunk, closing->start, closing->index, seal.stamp());
}

// In a reopened archive, the chunk that was open when the process ended holds the audio up to then, and joins the
// recording as if it had been closed. One that cannot be read is left to the cleanup.
void CaptureWriter::adoptUnfinishedChunk() {
    const auto& pending = manifest_.pending();
    if (track_ || sink_ || !pending || pending->frames > 0)
        return;
    bestEffort("capture", [&] {
        const auto path = stagingPath(*pending);
        const auto& format = manifest_.format();
        const auto frames = completeUnfinishedChunk(paths_, path, format, [](std::int64_t held) { return held; });
        if (frames == 0)
            return;
        manifest_.closeChunk(frames, measureChunk(paths_, path, format, frames).fingerprint);
        persist();
    });
}

// The writing goes on into the chunk that follows a full one before the journal names it. The process may have died
// before it did.
bool CaptureWriter::adoptFollowingChunk() {
    const auto& chunks = manifest_.chunks();
    if (track_ || sink_ || manifest_.pending() || chunks.empty() || chunks.size() >= maximumCaptureChunks ||
        chunks.back().frames != captureChunkLength(manifest_.format()) ||
        !paths_.hasEntry(stagingPath({CaptureManifest::chunkID(manifest_.id(), chunks.size())})))
        return false;
    manifest_.openChunk();
    persist();
    return true;
}

void CaptureWriter::closeChunk() {
    auto sink = *std::exchange(sink_, std::nullopt);
    try {
        sink.finish();
        paths_.faults().reach(CaptureFault::afterChunkFinish);
        const auto file = measureChunk(paths_, stagingPath(*manifest_.pending()), manifest_.format(), sink.frames());
        manifest_.closeChunk(sink.frames(), file.fingerprint);
    } catch (const std::exception&) {
        manifest_.markPartial();
        throw;
    }
    persist();
    paths_.faults().reach(CaptureFault::afterChunkClose);
}

void CaptureWriter::sealChunk() {
    const auto chunk = *manifest_.pending();
    const auto path = sealedPath(chunk);
    if (!paths_.hasEntry(path)) {
        validate(chunk, stagingPath(chunk));
        moveUnflushed_ = true;
        paths_.move(stagingPath(chunk), path);
    } else if (moveUnflushed_) {
        // As behind the writing: the flush is done again, and not believed.
        manifest_.markPartial();
        paths_.syncMove(stagingPath(chunk), path);
    }
    moveUnflushed_ = false;
    paths_.faults().reach(CaptureFault::afterChunkMove);
    const auto stamp = validate(chunk, path);
    const auto start = manifest_.totalFrames();
    manifest_.sealChunk();
    persist();
    paths_.faults().reach(CaptureFault::afterCheckpoint);
    announce(chunk, start, manifest_.chunks().size() - 1, stamp);
}

void CaptureWriter::announce(const CaptureChunk& chunk, std::int64_t start, std::size_t index,
                             const LibraryFileStamp& stamp) {
    const auto path = sealedPath(chunk);
    sealed_.emplace(chunk.id, stamp);
    if (track_)
        track_->submit(path, stamp, chunk.frames, index);
    if (onSealed_) {
        onSealed_({manifest_.id(), manifest_.title(), manifest_.format(), start, chunk.frames, chunk.fingerprint,
                   paths_, path, stamp});
    }
}

LibraryFileStamp CaptureWriter::validate(const CaptureChunk& chunk, const LibraryPath& path) const {
    return validateChunk(paths_, manifest_.format(), chunk, path);
}

std::optional<CaptureAssetEvidence> CaptureWriter::prepareFinal(bool partial, const std::stop_token& stop) {
    do {
        adoptUnfinishedChunk();
        checkpoint();
    } while (adoptFollowingChunk());
    require(!manifest_.chunks().empty(), CaptureStorageError::noClosedAudio);
    if (track_)
        track_->beginFinishing();
    validateChunks(stop);
    // A chunk that was lost leaves a file that is short of its recording.
    const bool isShort = manifest_.isPartial();
    if (partial)
        manifest_.markPartial();
    persist();
    if (!track_)
        LiveCaptureEncoding::discardOrphan(paths_, manifest_.id(), manifest_.id());
    if (hasUsableFinal())
        return std::nullopt;

    paths_.remove(captureFinalPath(manifest_.id()));
    auto evidence = encodeFinal(stop);
    paths_.faults().reach(CaptureFault::afterEncoding);
    // A recording that is partial only because its input lost audio keeps its evidence: the loss is silence of its
    // length in the file.
    return isShort ? std::nullopt : evidence;
}

void CaptureWriter::validateChunks(const std::stop_token& stop) const {
    for (const auto& chunk : manifest_.chunks()) {
        throwIfCancelled(stop);
        if (const auto known = sealed_.find(chunk.id); known != sealed_.end())
            require(paths_.captureStamp(sealedPath(chunk)) == known->second, LocalLibraryError::changedAudio);
        else
            validate(chunk, sealedPath(chunk));
    }
}

bool CaptureWriter::hasUsableFinal() const {
    return outcomeOf([&] { return validateFinal(); }).has_value();
}

AudioMetadata CaptureWriter::validateFinal() const {
    const auto metadata = DescriptorAudioFile(paths_.readHandle(captureFinalPath(manifest_.id()))).metadata();
    require(isEncodingOf(metadata, manifest_.format(), manifest_.totalFrames()), CaptureStorageError::encoding);
    return metadata;
}

std::optional<CaptureAssetEvidence> CaptureWriter::encodeFinal(const std::stop_token& stop) {
    const auto path = captureFinalPath(manifest_.id());
    if (const auto track = std::move(track_)) {
        if (const auto result = track->finish(path, manifest_.totalFrames(), manifest_.chunks().size())) {
            validateFinal();
            return result->asset;
        }
    }
    CaptureAudioSink sink(paths_.create(path, true), manifest_.format(), CaptureAudioSink::Mode::compressed);
    for (const auto& chunk : manifest_.chunks())
        sink.encodeChunk(paths_.readHandle(sealedPath(chunk)), chunk.frames, stop);
    sink.finish();
    return sink.assetEvidence(manifest_.id(), validateFinal());
}

CaptureCleanup CaptureWriter::cleanupPlan() const {
    return {paths_, lease_.duplicate(), {manifest_.id()}, [paths = paths_, manifest = manifest_] {
                removeArchive(paths, manifest);
            }};
}

bool CaptureWriter::isCutOff() const {
    return isOnCutOffMount(lease_);
}

CaptureWriter CaptureWriter::reopen(const SafeLibraryPaths& paths, const Uuid& id) {
    auto scan = CaptureWriter::scan(paths);
    const auto found =
        std::ranges::find(scan.writers, id, [](const CaptureWriter& writer) { return writer.manifest().id(); });
    require(found != scan.writers.end(), LocalLibraryError::missingAudio);
    return std::move(*found);
}

bool CaptureWriter::discardIfEmpty() {
    settle();
    adoptUnfinishedChunk();
    const bool hasClosedChunk = !manifest_.chunks().empty() || (manifest_.pending() && manifest_.pending()->frames > 0);
    if (sink_ || hasClosedChunk || paths_.hasEntry(captureFinalPath(manifest_.id())))
        return false;
    removeArchive(paths_, manifest_);
    return true;
}

} // namespace orvane
