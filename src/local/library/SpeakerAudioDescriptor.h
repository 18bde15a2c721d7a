#pragma once

#include "core/speakers/SpeakerSource.h"
#include "local/library/LibraryAsset.h"
#include "local/library/SafeLibraryPaths.h"

#include <functional>
#include <mutex>

namespace orvane {

// A recording's audio file, held open together with the proof that it is still the one the library vouches for.
// A broken proof is SpeakerError::invalidSource. It may outlive the library. Thread-safe.
class SpeakerAudioDescriptor {
public:
    // Opens the file of `asset` without reading it. `authority` throws once the library no longer vouches for it.
    SpeakerAudioDescriptor(const Uuid& recordingID, const LibraryAsset& asset, SafeLibraryPaths paths,
                           std::function<void()> authority);

    const SpeakerSource& source() const { return source_; }
    const LibraryPath& path() const { return path_; }
    const LibraryFileStamp& stamp() const { return stamp_; }

    // Checks the root, the authority and the stamps, and with `fullHash` the whole content too.
    void validate(bool fullHash, const std::stop_token& stop = {}) const;
    // Another handle of the validated file, which the caller owns.
    FileDescriptor openPlaybackHandle() const;
    // From now on both fail with SpeakerError::cancelled.
    void close();

private:
    std::shared_ptr<const FileDescriptor> handle() const;

    const SpeakerSource source_;
    const SafeLibraryPaths paths_;
    const LibraryPath path_;
    const std::function<void()> authority_;
    mutable std::mutex mutex_;
    std::shared_ptr<const FileDescriptor> handle_;
    const LibraryFileStamp stamp_;
};

// What the player holds while it plays a recording.
struct VerifiedPlaybackAudio {
    SpeakerSource source;
    std::shared_ptr<SpeakerAudioDescriptor> descriptor;
    // Fails with changedAudio once the recording has been in the trash. It reads the database; any thread may call.
    std::function<void()> authority;
};

} // namespace orvane
