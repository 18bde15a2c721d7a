// The half of SourceCaptureWriter that makes finished tracks of its chunks.

#include "base/Log.h"
#include "base/Numbers.h"
#include "local/capture/SourceArchiveFiles.h"
#include "local/capture/SourceCaptureReplay.h"
#include "local/capture/SourceCaptureWriter.h"

#include <future>

namespace orvane {

using namespace SourceArchiveFiles;

namespace {

constexpr auto primary = SourceTrackKind::primary;

// `evidence` is set only when the chunks were encoded here or the live encoder supplied it, and
// `streamed` only when that encoder finished the file. A reused track has neither.
struct FinishedTrack {
    SourceAudioAsset asset;
    std::optional<CaptureAssetEvidence> evidence;
    bool streamed = false;
};

// Makes the finished file of one track. It only reads the manifest, so all tracks can be worked on at once.
struct TrackAssembly {
    const SafeLibraryPaths& paths;
    const SourceArchiveManifest& manifest;
    SourceTrackKind kind;
    std::unique_ptr<LiveCaptureEncoding> encoder;
    // The initialisers from here on read `manifest` and `kind`, which therefore have to stay
    // declared above them: members are initialised in the order of their declaration.
    Uuid artifact = trackArtifactID(manifest.id, kind);
    LibraryPath destination = finalPath(manifest.id, kind);
    std::vector<SourceArchiveChunk> chunks = manifest.placedChunks(kind);
    std::int64_t frames = manifest.placedFrames(kind);

    // Tries three ways in turn: reuse the file that the manifest records, let the live encoder
    // complete its own, or encode the sealed chunks. It needs at least one chunk, because
    // measure() and encode() read the front one; assemble() starts no assembly without.
    FinishedTrack operator()(const std::stop_token& stop) const {
        require(std::ranges::all_of(chunks, [&](const auto& chunk) { return chunk.format == chunks.front().format; }),
                SourceCaptureError::invalidFormat);
        if (const auto recorded = manifest.finals.find(kind); recorded != manifest.finals.end())
            return {reuse(recorded->second, stop)};
        // With no entry in `finals`, a file at the destination may be left from an attempt that
        // ended before its result was persisted. It has to go before a new one is made there.
        removeOwnedOrEmpty(paths, destination, manifest.id, artifact);
        if (const auto live = encoder ? encoder->finish(destination, frames, chunks.size()) : std::nullopt)
            return {measure(stop), live->asset, true};
        LiveCaptureEncoding::discardOrphan(paths, manifest.id, artifact);
        return encode(stop);
    }

    // An interrupted commit may have moved the file already.
    SourceAudioAsset reuse(const SourceAudioAsset& asset, const std::stop_token& stop) const {
        require(asset.path == destination, CaptureStorageError::corruptJournal);
        const auto path = paths.hasEntry(destination) ? destination : committedPath(manifest.id, kind);
        paths.validateSourceOwner(path, manifest.id, artifact);
        const auto file = paths.measureAudio(path, stop);
        require(file.metadata == asset.metadata && file.fingerprint == asset.fingerprint,
                LocalLibraryError::changedAudio);
        // The asset keeps its final path even if the file already lies at the committed one. The
        // commit insists on the final path and looks for the moved file itself.
        return asset;
    }

    FinishedTrack encode(const std::stop_token& stop) const {
        const auto file = createOwned(paths, destination, manifest.id);
        // Until it is dismissed, a failure or a cancellation during encoding, syncing or measuring
        // removes the file created above, so no half-written track stays at the destination.
        ScopeExit discard([&] { bestEffort("capture", [&] { paths.removeCreated(destination, file); }); });
        CaptureAudioSink sink(file.duplicate(), chunks.front().format, CaptureAudioSink::Mode::compressed);
        for (const auto& chunk : chunks)
            sink.encodeChunk(paths.readHandle(sealedPath(chunk)), chunk.frames, stop);
        sink.finish();
        paths.syncFolder(destination.folder());
        const auto asset = measure(stop);
        discard.dismiss();
        return {asset, sink.assetEvidence(manifest.id, asset.metadata)};
    }

    SourceAudioAsset measure(const std::stop_token& stop) const {
        auto file = paths.measureAudio(destination, stop);
        // The finished file is held against the chunks' format and the number of frames that the
        // manifest places, so an encoding that lost audio is not accepted.
        require(isEncodingOf(file.metadata, chunks.front().format, frames), CaptureStorageError::encoding);
        return {roleOf(kind), destination, file.metadata, std::move(file.fingerprint), file.stamp.bytes};
    }
};

} // namespace

SourceCaptureWriter::Finished SourceCaptureWriter::prepare(const std::stop_token& stop) {
    checkpoint();
    // Any one of these conditions has the mix made again from the sources: it was given up, it is
    // empty, the manifest lacks source audio, or its length does not suit the timeline. Otherwise
    // the mix written during the capture is kept.
    if (mixAbandoned_ || mixedFrames() == 0 || !manifest().holdsAllSourceAudio() ||
        !isMixLength(mixedFrames(), timeline()))
        rebuildMix(stop);
    return assemble(stop);
}

PreparedSourceCapture SourceCaptureWriter::prepareRecovery(const std::stop_token& stop) {
    for (const auto role : rolesOf(timeline().selection().mode())) {
        // close() has to come before the condition, since adoptFollowingChunk() does nothing while
        // a chunk of this kind is pending. Each following file found on disk brings another pass,
        // and the loop ends when there is none.
        do {
            adoptUnfinishedChunk(trackOf(role));
            close(trackOf(role));
        } while (adoptFollowingChunk(trackOf(role)));
    }
    // A mix that had not reached `finals` is made again, even if some of its chunks were sealed.
    if (!manifest().holdsAllSourceAudio() || !manifest().finals.contains(primary))
        rebuildMix(stop);
    return assemble(stop).capture;
}

// The chunk that was open when the process ended holds the audio up to then that the timeline has a place for, and
// joins the recording as if it had been closed. One without audio goes with its file, also one that the process died
// creating, before it was marked. One that cannot be read stays, for the user to look at.
void SourceCaptureWriter::adoptUnfinishedChunk(SourceTrackKind kind) {
    auto& pending = journal_.manifest().pending;
    const auto found = pending.find(kind);
    // A chunk with frames has been measured already and only needs closing.
    if (found == pending.end() || found->second.frames > 0)
        return;
    auto& chunk = found->second;
    const auto path = stagingPath(chunk);
    const bool adopted = bestEffort("capture", [&] {
        std::int64_t frames = 0;
        if (paths_.hasEntry(path) && paths_.readHandle(path).size() > 0) {
            paths_.validateSourceOwner(path, manifest().id, chunk.id);
            frames = completeUnfinishedChunk(paths_, path, chunk.format,
                                             [&](std::int64_t held) { return placeOnTimeline(chunk, held); });
        }
        if (frames > 0) {
            // `frames` is set last. If measuring throws, it is still zero, and the early return
            // above will not skip the chunk in a later recovery.
            chunk.fingerprint = measureChunk(paths_, path, chunk.format, frames).fingerprint;
            chunk.frames = frames;
            return;
        }
        removeChunk(paths_, manifest().id, chunk);
        // `chunk` refers into this entry, so it must not be used after the erase.
        pending.erase(found);
    });
    // After a failure the journal is not written, and its entry for the chunk stays as it was.
    if (adopted)
        persist();
}

// The journal's timeline reaches only as far as its last write, which may be short of the open chunk's end. A chunk
// that goes on where the timeline ends lengthens it; otherwise only what the timeline places is kept.
std::int64_t SourceCaptureWriter::placeOnTimeline(const SourceArchiveChunk& open, std::int64_t held) {
    // With 48000 frames held and 40000 placed, the other 8000 are offered to the timeline,
    // starting where the 40000 end. If it accepts them, 48000 are kept, otherwise 40000. A kind
    // without a role cannot lengthen the timeline, and an overflowing start counts as a refusal.
    const auto placed = manifest().unplacedFrames(open);
    if (held <= placed)
        return held;
    const auto role = roleOf(open.kind);
    const bool lengthened =
        role && bestEffort("capture", [&] {
            const auto start = checkedAdd(open.hostStart, SourceCaptureMath::duration(placed, open.format)).value();
            timeline().accept(*role, open.epoch, start, held - placed, open.format);
        });
    return lengthened ? held : placed;
}

// The first call validates the chunk and remembers the stamp of its file; later ones compare only
// the stamp. The check in rebuildMix() therefore spares the one in assemble() a second validation.
void SourceCaptureWriter::verifySealed(const SourceArchiveChunk& chunk) {
    if (const auto known = sealed_.find(chunk.id); known != sealed_.end())
        require(paths_.captureStamp(sealedPath(chunk)) == known->second, LocalLibraryError::changedAudio);
    else
        sealed_.emplace(chunk.id, validate(chunk, sealedPath(chunk)));
}

// The writing goes on into the chunk that follows a full one before the journal names it. The process may have died
// before it did.
bool SourceCaptureWriter::adoptFollowingChunk(SourceTrackKind kind) {
    auto& manifest = journal_.manifest();
    const auto following = manifest.followingChunk(kind);
    if (manifest.pending.contains(kind) || !following || !paths_.hasEntry(stagingPath(*following)))
        return false;
    manifest.pending.emplace(kind, *following);
    // The journal names the chunk before the next pass of the recovery alters or removes its file.
    persist();
    return true;
}

// It asks nothing of the old mix, so it can begin again wherever it was interrupted.
void SourceCaptureWriter::rebuildMix(const std::stop_token& stop) {
    manifest().validateRawProvenance();
    require(std::ranges::any_of(manifest().chunks, &SourceArchiveChunk::isPlacedSource),
            CaptureStorageError::noClosedAudio);
    // All placed sources are checked before anything is deleted, so a changed chunk or a
    // cancellation up to here leaves the old mix in place.
    for (const auto& chunk : manifest().chunks) {
        throwIfCancelled(stop);
        if (chunk.isPlacedSource())
            verifySealed(chunk);
    }
    // The timeline is rebuilt in a copy because removeDerivedFiles() still needs the old manifest
    // to find the old files, and because a failure here must not touch the journal.
    auto rebuilt = manifest();
    rebuilt.rebuildTimeline();

    recovering_ = true;
    // Drops the mix's track, with any live encoder it holds, before the files of the mix are
    // deleted.
    tracks_.erase(primary);
    removeDerivedFiles();
    journal_.manifest() = rebuilt;
    journal_.repaginate();
    persist();
    replaySources(paths_, rebuilt, [this](const CapturePacket& packet) { appendMix(packet); }, stop);
    checkpoint();
    // Cleared only after the checkpoint, so a rebuild that fails on the way leaves an abandoned
    // mix marked as such.
    mixAbandoned_ = false;
}

void SourceCaptureWriter::removeDerivedFiles() const {
    const auto& id = manifest().id;
    for (const auto& [kind, asset] : manifest().finals) {
        // An interrupted commit may have moved some of the tracks, so both places are searched.
        for (const auto& path : {finalPath(id, kind), committedPath(id, kind)}) {
            if (!paths_.hasEntry(path))
                continue;
            // A file that differs from its recorded fingerprint is not deleted but ends the
            // rebuild.
            require(paths_.measureAudio(path).fingerprint == asset.fingerprint, LocalLibraryError::changedAudio);
            paths_.removeSourceOwned(path, id, trackArtifactID(id, kind));
        }
    }
    for (const auto& chunk : manifest().placedChunks(primary))
        removeChunk(paths_, id, chunk);
    if (const auto open = manifest().pending.find(primary); open != manifest().pending.end())
        removeChunk(paths_, id, open->second);
    // And those that the writing had begun before the journal named them, one perhaps before it was marked.
    std::size_t index = 0;
    // Finds the first index that the journal does not name. With mix chunks 0 to 2 listed it is 3,
    // and with chunk 3 open it becomes 4; the loop below then removes staged files 4, 5 and so on
    // up to the first that does not exist. The last mix chunk in the list decides, so the list has
    // to be in index order.
    for (const auto& chunk : manifest().chunks)
        index = chunk.kind == primary ? chunk.index + 1 : index;
    if (const auto open = manifest().pending.find(primary); open != manifest().pending.end())
        index = open->second.index + 1;
    for (SourceArchiveChunk chunk{.kind = primary};; ++index) {
        chunk.id = manifest().chunkID(primary, index);
        if (!paths_.hasEntry(stagingPath(chunk)))
            break;
        removeChunk(paths_, id, chunk);
    }
}

SourceCaptureWriter::EncodingMetrics SourceCaptureWriter::checkWhileEncodersFinish(const std::stop_token& stop) {
    EncodingMetrics metrics;
    // Every encoder is told to finish before the source checks start, so that they can work during
    // the checks. The backlog is read first, while it still shows what the capture left behind.
    for (const auto& [kind, track] : tracks_) {
        if (track.encoder) {
            metrics.tracks.emplace(kind, track.encoder->backlog());
            track.encoder->beginFinishing();
        }
    }
    const auto began = systemClock()->now();
    manifest().validateRawProvenance();
    for (const auto& chunk : manifest().chunks) {
        throwIfCancelled(stop);
        if (chunk.recordedStart)
            verifySealed(chunk);
    }
    metrics.sourceChecks = systemClock()->now() - began;
    return metrics;
}

SourceCaptureWriter::Finished SourceCaptureWriter::assemble(const std::stop_token& stop) {
    auto metrics = checkWhileEncodersFinish(stop);
    const auto began = systemClock()->now();
    // The tasks hold references to the paths and the manifest, so the manifest must not change
    // until all are collected. If one fails, the futures from std::async still wait for their
    // threads when the map is destroyed.
    std::map<SourceTrackKind, std::future<FinishedTrack>> assemblies;
    for (const auto kind : manifest().kinds()) {
        // The encoder moves out of its track, and a kind without one gets an empty entry here and
        // is encoded from its chunks. A second call therefore has no live encoder to rely on.
        TrackAssembly assembly{paths_, manifest(), kind, std::move(tracks_[kind].encoder)};
        if (assembly.chunks.empty())
            require(kind != primary && timeline().partial(), SourceCaptureError::missingSource);
        else
            assemblies.emplace(kind, std::async(std::launch::async, std::move(assembly), stop));
    }
    std::map<SourceTrackKind, FinishedTrack> finished;
    for (auto& [kind, assembly] : assemblies)
        finished.emplace(kind, assembly.get());
    metrics.finishWait = systemClock()->now() - began;

    const auto& mix = finished.at(primary);
    require(isMixOf(mix.asset.metadata, timeline()), CaptureStorageError::encoding);
    Finished result{
        {manifest().id, manifest().title, manifest().createdAt, timeline(), mix.asset}, {}, std::move(metrics)};
    for (const auto& [kind, track] : finished) {
        // No track is recorded before all have finished and the mix has passed its check. Once
        // persisted, the entries let a repeated call reuse the files instead of encoding again.
        journal_.manifest().finals.insert_or_assign(kind, track.asset);
        if (kind != primary)
            result.capture.sources.push_back(track.asset);
        if (track.streamed)
            result.metrics.streamedKinds.insert(kind);
    }
    persist();
    paths_.faults().reach(CaptureFault::afterEncoding);
    // Also for a partial recording: a live stream's seek map holds only where its frames and the file's agree.
    if (mix.evidence && mix.evidence->binding.fingerprint == mix.asset.fingerprint)
        result.evidence = mix.evidence;
    return result;
}

void SourceCaptureWriter::verifyCommitted(const StoredSourceCapture& stored,
                                          const std::string& primaryFingerprint) const {
    const auto& finals = manifest().finals;
    const auto isArchived = [&](SourceAudioAsset source) {
        const auto archived = source.role ? finals.find(trackOf(*source.role)) : finals.end();
        if (archived == finals.end())
            return false;
        // The stored asset names the committed path and the archived one the final path, so the
        // path is evened out before the rest is compared.
        source.path = archived->second.path;
        return source == archived->second;
    };
    // `finals` also holds the mix, hence the one more: two stored sources need three entries.
    require(manifest().timeline == stored.timeline && finals.size() == stored.sources.size() + 1 &&
                finals.contains(primary) && finals.at(primary).fingerprint == primaryFingerprint &&
                std::ranges::all_of(stored.sources, isArchived),
            LocalLibraryError::changedAudio);
}

} // namespace orvane
