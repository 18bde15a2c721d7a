/*
 * Copies a source file into a temporary one, hashes it and hands back an open descriptor only if
 * the hash and size match. The copy's folder is deleted before any data goes in, so the descriptor
 * alone keeps the bytes alive. Folders in use hold a lock on their own directory, and the clean-up
 * of stale folders tests that same lock.
 */
#include "local/playback/PlaybackFiles.h"

#include "base/Log.h"
#include "base/Sha256.h"
#include "local/library/LocalLibraryError.h"

#include <unistd.h>

namespace orvane {

namespace {

constexpr std::string_view snapshotPrefix = "OrvanePlayback-";
constexpr std::string_view editPrefix = "OrvaneEdit-";
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

void removeIfStale(const Path& path) {
    struct stat status{};
    // lstat does not follow links, so a symbolic link with a matching name is skipped.
    if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid())
        return;
    // The descriptor outlives the removal, so the lock is held until the folder is gone.
    if (const auto folder = FileDescriptor::open(path, folderFlags); folder.tryLock())
        remove_all(path);
}

FileDescriptor createNamelessFile() {
    const PlaybackFolder folder(PlaybackFolder::Purpose::snapshot);
    // The result is opened before `folder` is destroyed and takes the name with it.
    return FileDescriptor::open(folder / "snapshot", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
}

std::string copyAndHash(const FileDescriptor& source, const FileDescriptor& target, const std::stop_token& stop) {
    if (tryClone(source, target))
        return hashFile(target, stop);
    Sha256 hash;
    forEachPiece(source, stop, [&](std::string_view piece) {
        hash.update(piece);
        target.write(piece);
    });
    return hash.finishHex();
}

} // namespace

PlaybackFolder::PlaybackFolder(Purpose purpose)
    : folder_(purpose == Purpose::edit ? editPrefix : snapshotPrefix),
      lock_(FileDescriptor::open(folder_.path(), folderFlags)) {
    lock_.lock();
}

void PlaybackFolder::removeStale() {
    bestEffort("playback", [] {
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
            const auto name = entry.path().filename().native();
            if (name.starts_with(snapshotPrefix) || name.starts_with(editPrefix))
                bestEffort("playback", [&] { removeIfStale(entry.path()); });
        }
    });
}

FileDescriptor makePlaybackSnapshot(const FileDescriptor& file, std::string_view fingerprint,
                                    const std::stop_token& stop) {
    using enum LocalLibraryError;
    throwIfCancelled(stop);
    const auto source = failingAs(invalidAudio, [&] { return file.status(); });
    require(S_ISREG(source.st_mode) && source.st_size > 0, invalidAudio);

    auto snapshot = failingAs(unsafePath, createNamelessFile);
    require(copyAndHash(file, snapshot, stop) == fingerprint, changedAudio);
    const auto copy = snapshot.status();
    require(copy.st_size == source.st_size && copy.st_nlink == 0, changedAudio);
    return snapshot;
}

} // namespace orvane
