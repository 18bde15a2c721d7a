/*
 * Proves an asset's file through the order of its members: the file is opened and stamped, then
 * sized and hashed, and only then given to the decoder, whose metadata must match before the path
 * is checked once more.
 */
#include "local/library/VerifiedAudioFile.h"

#include "platform/files/Files.h"

namespace orvane {

VerifiedAudioFile::VerifiedAudioFile(SafeLibraryPaths paths, LibraryAsset asset, const std::stop_token& stop)
    : paths_(std::move(paths)),
      asset_(std::move(asset)),
      handle_(paths_.readHandle(asset_.path)),
      stamp_(paths_.captureStamp(handle_)),
      audio_(openMatchingContent(stop)) {
    require(audio_.metadata() == asset_.metadata, LocalLibraryError::changedAudio);
    requireUnchanged();
}

void VerifiedAudioFile::requireUnchanged() const {
    require(paths_.isUnchanged(asset_.path, handle_, stamp_), LocalLibraryError::changedAudio);
}

DescriptorAudioFile VerifiedAudioFile::openMatchingContent(const std::stop_token& stop) const {
    // The size is compared first, so a file of another length is refused without being hashed.
    require(stamp_.bytes == asset_.bytes && hashFile(handle_, stop) == asset_.fingerprint,
            LocalLibraryError::changedAudio);
    return DescriptorAudioFile(handle_, stop);
}

} // namespace orvane
