#pragma once

#include "platform/files/Files.h"

// The temporary files of playback and editing.
namespace orvane {

// A private folder in the user's temporary folder, locked for as long as it is in use and removed with the object.
class PlaybackFolder {
public:
    enum class Purpose { snapshot, edit };

    explicit PlaybackFolder(Purpose purpose);

    Path operator/(const Path& name) const { return folder_ / name; }

    // Removes this user's folders that no running program holds: what a crash has left. Never fails.
    static void removeStale();

private:
    TemporaryFolder folder_;
    FileDescriptor lock_;
};

// A copy of `file` that has no name, so nothing can change it, proved to have `fingerprint`. It leaves the disk when
// it is closed. Fails with invalidAudio, unsafePath or changedAudio, or with the system's error when it cannot write.
FileDescriptor makePlaybackSnapshot(const FileDescriptor& file, std::string_view fingerprint,
                                    const std::stop_token& stop = {});

} // namespace orvane
