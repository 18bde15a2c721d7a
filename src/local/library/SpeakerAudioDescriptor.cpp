/*
 * Opens a recording's audio once, pins its stamp, and proves on request that the path, the open
 * file and the content still agree with it. Each check takes a shared reference to the handle
 * first, so close() stops later checks but not one already running.
 */
#include "local/library/SpeakerAudioDescriptor.h"

#include "platform/files/Files.h"

namespace orvane {

SpeakerAudioDescriptor::SpeakerAudioDescriptor(const Uuid& recordingID, const LibraryAsset& asset,
                                               SafeLibraryPaths paths, std::function<void()> authority)
    : source_(recordingID, asset.fingerprint, asset.metadata),
      paths_(std::move(paths)),
      path_(asset.path),
      authority_(std::move(authority)),
      handle_(std::make_shared<FileDescriptor>(paths_.readHandle(path_))),
      stamp_(paths_.stamp(*handle_)) {
    require(stamp_.bytes == asset.bytes, SpeakerError::invalidSource);
}

void SpeakerAudioDescriptor::validate(bool fullHash, const std::stop_token& stop) const {
    const auto file = handle();
    paths_.validateRootIdentity();
    authority_();
    require(paths_.isUnchanged(path_, *file, stamp_), SpeakerError::invalidSource);
    if (!fullHash)
        return;
    const auto fingerprint = failingAs(SpeakerError::invalidSource, [&] { return hashFile(*file, stop); });
    // The stamp is taken again after the hash, so that a change of it during the long read fails
    // too.
    require(fingerprint == source_.fingerprint && paths_.findStamp(*file) == stamp_, SpeakerError::invalidSource);
}

FileDescriptor SpeakerAudioDescriptor::openPlaybackHandle() const {
    validate(false);
    auto file = paths_.readHandle(path_);
    // The path is opened anew and may name another file by now, so the new handle must carry the
    // pinned stamp itself.
    require(paths_.findStamp(file) == stamp_, SpeakerError::invalidSource);
    validate(false);
    return file;
}

void SpeakerAudioDescriptor::close() {
    const std::scoped_lock lock(mutex_);
    handle_.reset();
}

std::shared_ptr<const FileDescriptor> SpeakerAudioDescriptor::handle() const {
    const std::scoped_lock lock(mutex_);
    require(handle_ != nullptr, SpeakerError::cancelled);
    return handle_;
}

} // namespace orvane
