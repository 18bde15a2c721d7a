#pragma once

#include "local/library/DescriptorAudioFile.h"
#include "local/library/LibraryAsset.h"
#include "local/library/SafeLibraryPaths.h"

namespace orvane {

// The open file of an asset, proved by size, fingerprint and format to be what the asset describes.
// Any difference is changedAudio. Not thread-safe.
class VerifiedAudioFile {
public:
    // Reads the whole file.
    VerifiedAudioFile(SafeLibraryPaths paths, LibraryAsset asset, const std::stop_token& stop = {});

    const LibraryAsset& asset() const { return asset_; }
    const FileDescriptor& handle() const { return handle_; }
    const LibraryFileStamp& stamp() const { return stamp_; }
    DescriptorAudioFile& audio() { return audio_; }

    // Fails unless the asset's path still names this file, as it was.
    void requireUnchanged() const;

private:
    DescriptorAudioFile openMatchingContent(const std::stop_token& stop) const;

    SafeLibraryPaths paths_;
    LibraryAsset asset_;
    FileDescriptor handle_;
    LibraryFileStamp stamp_;
    DescriptorAudioFile audio_;
};

} // namespace orvane
