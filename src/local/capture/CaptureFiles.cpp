/*
 * Maps a capture's id to its lock, journal and final track, and checks the chunk files that belong
 * to it. A new capture takes its lock first and then proves that its id is unused. A chunk cut off
 * in mid-write is completed by completeUnfinishedChunk(), whose frame count measureChunk() can
 * then hold the file to.
 */
#include "local/capture/CaptureFiles.h"

#include "base/Task.h"
#include "core/capture/CaptureStorage.h"
#include "platform/audio/Pcm.h"

namespace orvane {

LibraryPath captureLockPath(const Uuid& id) {
    return {LibraryFolder::CaptureLocks, id, "lock"};
}

LibraryPath captureJournalPath(const Uuid& id) {
    return {LibraryFolder::CaptureJournals, id, "json"};
}

LibraryPath sourceJournalPath(const Uuid& id) {
    return {LibraryFolder::SourceJournals, id, "json"};
}

LibraryPath captureFinalPath(const Uuid& id) {
    return {LibraryFolder::CaptureFinals, id, "m4a"};
}

std::vector<LibraryPath> listCaptureFiles(const SafeLibraryPaths& paths, LibraryFolder folder) {
    std::vector<LibraryPath> files;
    // A name that does not parse as a LibraryPath is skipped, so a stray file does not fail the
    // listing.
    for (const auto& name : paths.names(folder))
        if (auto path = outcomeOf([&] { return LibraryPath(fmt::format("{}/{}", rawValue(folder), name)); }))
            files.push_back(std::move(*path));
    return files;
}

bool isCaptureIDUsed(const SafeLibraryPaths& paths, const Uuid& id) {
    return paths.hasEntry(captureJournalPath(id)) || paths.hasEntry(sourceJournalPath(id));
}

FileDescriptor leaseNewCapture(const SafeLibraryPaths& paths, const Uuid& id) {
    auto lease = paths.lease(captureLockPath(id));
    require(lease.has_value(), CaptureStorageError::resourceLimit);
    // Checked with the lock held, so that two callers with the same id cannot both find it unused.
    // If it fails, the lease is released as the exception leaves.
    require(!isCaptureIDUsed(paths, id), CaptureStorageError::corruptJournal);
    return std::move(*lease);
}

std::int64_t completeUnfinishedChunk(const SafeLibraryPaths& paths, const LibraryPath& path,
                                     const CaptureFormat& format,
                                     const std::function<std::int64_t(std::int64_t)>& place) {
    if (!paths.hasEntry(path))
        return 0;
    const auto rate = static_cast<int>(format.sampleRate());
    // The CAF layout takes a whole rate: 44,100.5 would be cut to 44,100 and is refused here.
    require(rate == format.sampleRate(), CaptureStorageError::corruptJournal);
    const AudioFormat layout{rate, format.channels()};
    try {
        const auto file = paths.updateHandle(path);
        const auto held = std::min(unfinishedCafFrames(file, layout), captureChunkLength(format));
        // The answer of `place` is held within what exists: with 300 frames held, 500 becomes 300
        // and -1 becomes 0.
        const auto kept = std::clamp<std::int64_t>(place(held), 0, held);
        finishUnfinishedCaf(file, layout, kept);
        return kept;
    } catch (const Error<AudioError>&) {
        // Only audio errors are translated. Whatever else is thrown, by `place` for instance,
        // passes through unchanged.
        throw Error(CaptureStorageError::corruptJournal);
    }
}

MeasuredAudio measureChunk(const SafeLibraryPaths& paths, const LibraryPath& path, const CaptureFormat& format,
                           std::int64_t frames) {
    // The cheap checks come first, so an impossible frame count is refused before the file is
    // read.
    require(frames >= 1 && frames <= captureChunkLength(format) && paths.hasEntry(path),
            CaptureStorageError::corruptJournal);
    auto measured = paths.measureAudio(path);
    require(measured.metadata == AudioMetadata(format.sampleRate(), format.channels(), frames),
            CaptureStorageError::corruptJournal);
    return measured;
}

} // namespace orvane
