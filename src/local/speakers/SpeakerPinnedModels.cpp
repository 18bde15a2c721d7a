/*
 * Locates the speaker model inside the bundle and reads its manifest, where load() fetches the
 * bytes and decode() parses them only once their digest matches the pinned one.
 */
#include "local/speakers/SpeakerPinnedModels.h"

#include "base/Sha256.h"
#include "core/speakers/SpeakerError.h"
#include "platform/files/Files.h"

#include <filesystem>

#ifndef ORVANE_SPEAKER_MANIFEST_SHA256
// Left empty, this makes decode() refuse every manifest unless its caller passes a digest.
#define ORVANE_SPEAKER_MANIFEST_SHA256 ""
#endif

namespace orvane::SpeakerPinnedModels {

std::string_view pinnedDigest() {
    return ORVANE_SPEAKER_MANIFEST_SHA256;
}

Path manifestPath(const Path& bundle) {
    return bundle / folder / "manifest.json";
}

Path clusteringPath(const Path& bundle) {
    return bundle / folder / "clustering.json";
}

Path bundledDirectory(const Path& bundle) {
    Path directory = bundle / folder / "standard";
    // With the error code, a path that cannot be examined counts as missing instead of throwing
    // std::filesystem_error.
    std::error_code error;
    require(std::filesystem::is_directory(directory, error), SpeakerError::modelMissing);
    return directory;
}

SpeakerModelManifest load(const Path& bundle, std::string_view pinned) {
    std::string bytes;
    try {
        // A file of 16,385 bytes still fits this bound, and decode() then refuses it by its size.
        bytes = readFile(manifestPath(bundle), manifestLimit + 1);
    } catch (const std::system_error& error) {
        // Too large, or not there at all: either way not the manifest of this build.
        if (error.code().value() == EFBIG || error.code().value() == ENOENT)
            throw Error(SpeakerError::invalidModel);
        throw;
    }
    require(!bytes.empty(), SpeakerError::invalidModel);
    return decode(bytes, pinned);
}

SpeakerModelManifest decode(std::string_view bytes, std::string_view pinned) {
    require(bytes.size() <= manifestLimit && !pinned.empty() && sha256Hex(bytes) == pinned, SpeakerError::invalidModel);
    return SpeakerModelManifest::fromJson(bytes);
}

} // namespace orvane::SpeakerPinnedModels
