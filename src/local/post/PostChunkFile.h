#pragma once

#include "local/library/SafeLibraryPaths.h"

namespace orvane {

class DatabaseQueue;

// The WAV file of one chunk while it waits to be sent. It is marked as its job's, and a file of the same name without
// that mark is never read or removed (LocalLibraryError::unsafePath).
class PostChunkFile {
public:
    PostChunkFile(SafeLibraryPaths paths, const Uuid& jobID, const Uuid& chunkID)
        : paths_(std::move(paths)), path_(LibraryFolder::PostAudio, chunkID, "wav"), jobID_(jobID) {}

    const LibraryPath& path() const { return path_; }
    bool exists() const { return paths_.hasEntry(path_); }

    FileDescriptor open() const;
    // Nothing unless the content has `digest`.
    std::optional<std::string> read(std::string_view digest) const;
    // Replaces the file, durably, and gives its digest. A failure leaves none.
    std::string write(std::string_view wav) const;
    void remove() const;

private:
    SafeLibraryPaths paths_;
    LibraryPath path_;
    Uuid jobID_;
};

// Removes the chunk files that transactions have queued in post_audio_cleanup. It never fails: a file that cannot be
// removed stays queued.
void sweepAudioCleanup(DatabaseQueue& database, const SafeLibraryPaths& paths);

} // namespace orvane
