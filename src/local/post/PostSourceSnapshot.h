#pragma once

#include "local/library/LocalLibrary.h"

namespace orvane {

// A job's own read-only copy of its recording, proved to be that recording byte for byte.
// Thread-safe. The file goes with remove(); one that is left behind is swept at the next launch.
class PostSourceSnapshot {
public:
    // Copies and reads the whole file. Fails with LocalLibraryError::changedAudio only when the recording's bytes are
    // not those that were stored, as LocalLibrary does when there is no such recording or file, and otherwise with
    // PostTranscriptionError::conflict. A failure leaves no file.
    static PostSourceSnapshot make(const LocalLibrary& library, const Uuid& recordingID, const Uuid& jobID,
                                   const std::stop_token& stop = {});

    const SpeakerSource& source() const { return source_; }
    const LibraryPath& path() const { return path_; }
    // Whether the file can go to a service that takes AAC as it is.
    bool canUseNativeM4A() const { return canUseNativeM4A_; }

    // False once the copy has been changed, replaced or removed. Fails with storeUnavailable when that cannot be told.
    bool isIntact() const;
    // Both fail with PostTranscriptionError::conflict unless it is intact.
    void validate() const;
    FileDescriptor openReader() const;

    // Never fails.
    void remove() const;

private:
    PostSourceSnapshot(SafeLibraryPaths paths, const SpeakerAudioDescriptor& original, LibraryPath path,
                       const std::stop_token& stop);

    SafeLibraryPaths paths_;
    SpeakerSource source_;
    LibraryPath path_;
    // Keeps the inode from being given to another file.
    FileDescriptor handle_;
    LibraryFileStamp stamp_;
    bool canUseNativeM4A_ = false;
};

} // namespace orvane
