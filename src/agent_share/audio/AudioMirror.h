#pragma once

#include "base/JsonFields.h"
#include "platform/files/FileDescriptor.h"

#include <functional>
#include <stop_token>

namespace orvane {

// The identity of a file that never changes.
struct AudioStamp {
    // Relative to the folder that the file belongs in, since device numbers can change at a reboot.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t bytes = 0;
    std::int64_t changed = 0;
    std::int64_t nanos = 0;
    ORVANE_JSON_FIELDS(device, inode, bytes, changed, nanos)

    // Of a regular file with content and one link; anything else is AudioFailure::unavailable.
    static AudioStamp of(const FileDescriptor& file);
    // The same for a file that is sealed read-only in `folder`.
    static AudioStamp ofSealed(const FileDescriptor& file, const FileDescriptor& folder);

    bool operator==(const AudioStamp&) const = default;
};

inline constexpr mode_t sealedFileMode = 0400;

// A sealed copy in the AgentAudio folder, and what it was copied from.
struct AudioMirror {
    std::string name;
    AudioStamp stamp;
    AudioStamp original;
    std::string fingerprint;
    ORVANE_JSON_FIELDS(name, stamp, original, fingerprint)

    bool operator==(const AudioMirror&) const = default;
};

// An open file whose content is known to have its fingerprint.
struct VerifiedSource {
    FileDescriptor input;
    AudioStamp original;
    std::string fingerprint;
    std::string suffix;

    bool isMirroredBy(const std::optional<AudioMirror>& mirror) const {
        return mirror && mirror->original == original && mirror->fingerprint == fingerprint;
    }
};

// A file that the application offers for mirroring.
struct AgentAudioSource {
    std::string fingerprint;
    // The file's extension, without the dot.
    std::string suffix;
    // May be called on any thread.
    std::function<FileDescriptor()> open;

    // Hashes the file, unless it is still the one that `prior` was made from.
    VerifiedSource verified(const std::optional<AudioMirror>& prior, const std::stop_token& stop = {}) const;
};

} // namespace orvane
