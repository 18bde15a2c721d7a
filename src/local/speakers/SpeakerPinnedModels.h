#pragma once

#include "core/speakers/SpeakerModelManifest.h"
#include "platform/files/FileDescriptor.h"

#include <string_view>

// The standard speaker model that ships with the program: a folder of files and the manifest that names them. The
// manifest is accepted only when it is byte for byte the one that this build was made with.
namespace orvane::SpeakerPinnedModels {

inline constexpr std::size_t manifestLimit = 16'384;
// Within the bundle.
inline constexpr std::string_view folder = "share/orvane/speaker-models";

// The SHA-256 of the manifest that the build placed in the bundle; empty in a build without one.
std::string_view pinnedDigest();

Path manifestPath(const Path& bundle);
// The clustering threshold lies beside the manifest.
Path clusteringPath(const Path& bundle);
// Fails with SpeakerError::modelMissing when the folder is not there.
Path bundledDirectory(const Path& bundle);

// Fails with SpeakerError::invalidModel for a missing or empty file, one of more than manifestLimit bytes, or one
// whose digest is not `pinned`, before any JSON is read; then as the manifest's own decoding fails.
SpeakerModelManifest load(const Path& bundle, std::string_view pinned = pinnedDigest());
SpeakerModelManifest decode(std::string_view bytes, std::string_view pinned = pinnedDigest());

} // namespace orvane::SpeakerPinnedModels
