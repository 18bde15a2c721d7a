#pragma once

#include "local/library/VerifiedAudioFile.h"
#include "local/library/WaveformSnapshot.h"

#include <functional>

namespace orvane::WaveformCache {

LibraryPath path(const Uuid& recordingID);

// Decodes a cache file without judging its content. Fails with JsonError.
WaveformSnapshot decode(const FileDescriptor& file);

// The cached waveform of `asset`. One that is missing, damaged or of other audio gives nothing.
std::optional<WaveformSnapshot> find(const SafeLibraryPaths& paths, const Uuid& recordingID, const LibraryAsset& asset);
void store(const SafeLibraryPaths& paths, const Uuid& recordingID, const WaveformSnapshot& snapshot);

// Decodes all of `file`, which must be at its start, in constant memory. Fails with invalidAudio when it ends early.
WaveformSnapshot compute(VerifiedAudioFile& file, const std::stop_token& stop,
                         const std::function<void(double)>& progress);

} // namespace orvane::WaveformCache
