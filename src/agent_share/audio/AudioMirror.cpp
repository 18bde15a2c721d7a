/*
 * Establishes which file an open descriptor holds, by its stamp, and that a source has the content
 * it claims. AgentAudioSource::verified() stamps before it hashes, so that a later comparison of
 * stamps also shows changes made during hashing.
 */
#include "agent_share/audio/AudioMirror.h"

#include "agent_share/audio/AudioFailure.h"
#include "base/Text.h"
#include "platform/files/Files.h"

namespace orvane {

// The device stays 0 here, so stamps of originals compare without it.
AudioStamp AudioStamp::of(const FileDescriptor& file) {
    const auto status = file.status();
    require(S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_size > 0, AudioFailure::unavailable);
    return {0, status.st_ino, status.st_size, status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

AudioStamp AudioStamp::ofSealed(const FileDescriptor& file, const FileDescriptor& folder) {
    const auto status = file.status();
    require((status.st_mode & 07777) == sealedFileMode, AudioFailure::unavailable);
    auto stamp = of(file);
    // Zero when file and folder share a device, whatever number that device has.
    stamp.device = status.st_dev ^ folder.status().st_dev;
    return stamp;
}

VerifiedSource AgentAudioSource::verified(const std::optional<AudioMirror>& prior, const std::stop_token& stop) const {
    const auto isForeign = [](char32_t scalar) { return scalar > 0x7F || !text::isAlphanumeric(scalar); };
    require(!suffix.empty() && suffix.size() <= 10 && !text::containsScalar(suffix, isForeign),
            AudioFailure::unavailable);
    VerifiedSource source{open(), {}, fingerprint, text::lowercased(suffix)};
    source.original = AudioStamp::of(source.input);
    // A matching prior mirror spares reading the whole file.
    require(source.isMirroredBy(prior) || hashFile(source.input, stop) == fingerprint, AudioFailure::unavailable);
    return source;
}

} // namespace orvane
