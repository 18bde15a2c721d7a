#include "local/capture/CaptureWriter.h"

#include "base/Log.h"
#include "core/capture/StoredSourceCapture.h"
#include "local/library/DescriptorAudioFile.h"

namespace orvane {

namespace {

LibraryPath stagingPath(const CaptureChunk& chunk) {
    return {LibraryFolder::CaptureStaging, chunk.id, "caf"};
}

LibraryPath sealedPath(const CaptureChunk& chunk) {
    return {LibraryFolder::CaptureChunks, chunk.id, "caf"};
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
    paths.remove(captureFinalPath(manifest.id()));
    paths.remove(captureJournalPath(manifest.id()));
}

} // namespace

CaptureWriter::CaptureWriter(SafeLibraryPaths paths, Uuid id, CaptureFormat format, std::string_view title,
                             SealedChunkHandler onSealed)
    : paths_(std::move(paths)),
      lease_(leaseNewCapture(paths_, id)),
      manifest_(id, format, title, Date::now()),
      onSealed_(std::move(onSealed)),
      track_(std::make_unique<LiveCaptureEncoding>(paths_, id, id, format)) {
    persist();
    paths_.faults().reach(CaptureFault::afterJournal);
}

CaptureWriter::CaptureWriter(SafeLibraryPaths paths, CaptureManifest manifest, FileDescriptor lease)
    : paths_(std::move(paths)), lease_(std::move(lease)), manifest_(std::move(manifest)) {}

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

void CaptureWriter::append(const CapturePacket& packet) {
    const auto& format = manifest_.format();
    require(packet.format() == format, CaptureDomainError::invalidFormat);
    const auto chunkLength = captureChunkLength(format);
    const auto channels = static_cast<std::size_t>(format.channels());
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
                checkpoint();
        }
    } catch (...) {
        partway_ = done;
        throw;
    }
}

void CaptureWriter::checkpoint() {
    if (sink_)
        closeChunk();
    if (manifest_.pending() && manifest_.pending()->frames > 0)
        sealChunk();
}

// A chunk whose close or seal failed is sealed first. One that never took audio, as when a full disk kept it from
// opening, begins again under its own name.
void CaptureWriter::openChunk() {
    checkpoint();
    if (const auto& failed = manifest_.pending(); failed && failed->frames == 0)
        paths_.remove(stagingPath(*failed));
    manifest_.openChunk();
    persist();
    sink_.emplace(paths_.create(stagingPath(*manifest_.pending()), true), manifest_.format(),
                  CaptureAudioSink::Mode::uncompressed);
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
        paths_.move(stagingPath(chunk), path);
    }
    paths_.faults().reach(CaptureFault::afterChunkMove);
    const auto stamp = validate(chunk, path);
    manifest_.sealChunk();
    persist();
    paths_.faults().reach(CaptureFault::afterCheckpoint);

    sealed_.emplace(chunk.id, stamp);
    if (track_)
        track_->submit(path, stamp, chunk.frames, manifest_.chunks().size() - 1);
    if (onSealed_) {
        onSealed_({manifest_.id(), manifest_.title(), manifest_.format(), manifest_.totalFrames() - chunk.frames,
                   chunk.frames, chunk.fingerprint, paths_, path, stamp});
    }
}

LibraryFileStamp CaptureWriter::validate(const CaptureChunk& chunk, const LibraryPath& path) const {
    const auto file = measureChunk(paths_, path, manifest_.format(), chunk.frames);
    require(file.fingerprint == chunk.fingerprint, CaptureStorageError::corruptJournal);
    return file.stamp;
}

std::optional<CaptureAssetEvidence> CaptureWriter::prepareFinal(bool partial, const std::stop_token& stop) {
    adoptUnfinishedChunk();
    checkpoint();
    require(!manifest_.chunks().empty(), CaptureStorageError::noClosedAudio);
    if (track_)
        track_->beginFinishing();
    validateChunks(stop);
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
    return manifest_.isPartial() ? std::nullopt : evidence;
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

bool CaptureWriter::discardIfEmpty() {
    adoptUnfinishedChunk();
    const bool hasClosedChunk = !manifest_.chunks().empty() || (manifest_.pending() && manifest_.pending()->frames > 0);
    if (sink_ || hasClosedChunk || paths_.hasEntry(captureFinalPath(manifest_.id())))
        return false;
    removeArchive(paths_, manifest_);
    return true;
}

} // namespace orvane
