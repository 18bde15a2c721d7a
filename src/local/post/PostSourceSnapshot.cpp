#include "local/post/PostSourceSnapshot.h"

#include "base/Log.h"
#include "base/ScopeExit.h"
#include "core/post/GeminiPostProtocol.h"
#include "core/post/PostTranscriptionError.h"
#include "platform/files/Files.h"

#include <utility>

namespace orvane {

namespace {

constexpr auto conflict = PostTranscriptionError::conflict;
constexpr auto changedAudio = LocalLibraryError::changedAudio;

} // namespace

PostSourceSnapshot PostSourceSnapshot::make(const LocalLibrary& library, const Uuid& recordingID, const Uuid& jobID,
                                            const std::stop_token& stop) {
    const auto& paths = library.paths();
    const auto asset = library.asset(recordingID);
    require(paths.readHandle(asset.path).size() == asset.bytes, changedAudio);
    const auto original = library.ownedAudioDescriptor(recordingID, false);
    const LibraryPath path(LibraryFolder::PostSnapshots, jobID, asset.path.extension());
    try {
        paths.remove(path);
        paths.cloneFile(original->openPlaybackHandle(), asset.bytes, path, stop);
        ScopeExit discard([&] { bestEffort("post", [&] { paths.remove(path); }); });
        PostSourceSnapshot snapshot(paths, *original, path, stop);
        original->validate(false);
        discard.dismiss();
        return snapshot;
    } catch (const std::runtime_error& error) {
        require(!isError(error, changedAudio), changedAudio);
        // Still a conflict to the store, but a full disk must be told as one rather than as a fault of the job.
        if (const int number = errnoOf(error))
            throw SystemFailure(conflict, number);
        throw Error(conflict, 0, error.what());
    }
}

PostSourceSnapshot::PostSourceSnapshot(SafeLibraryPaths paths, const SpeakerAudioDescriptor& original, LibraryPath path,
                                       const std::stop_token& stop)
    : paths_(std::move(paths)), source_(original.source()), path_(std::move(path)), handle_(paths_.readHandle(path_)) {
    if (::fchmod(handle_.get(), S_IRUSR) != 0)
        throwErrno("fchmod");
    stamp_ = paths_.stamp(handle_);
    require(hashFile(handle_, stop) == source_.fingerprint, changedAudio);
    // The bytes are right, so a decoder that now measures them differently is no reason to void finished work.
    const DescriptorAudioFile audio(handle_, stop);
    require(audio.metadata() == source_.metadata, conflict);
    // By what the file is, not by its name: an AAC file of the MPEG-4 family is kept as .audio unless it was an .m4a.
    canUseNativeM4A_ = audio.encoding() == AudioEncoding::m4aAac &&
                       std::cmp_less_equal(stamp_.bytes, GeminiPostProtocol::maximumBytes);
    validate();
}

bool PostSourceSnapshot::isIntact() const {
    try {
        paths_.validateRootIdentity();
        return paths_.isUnchanged(path_, handle_, stamp_);
    } catch (const std::runtime_error& error) {
        if (isError(error, LocalLibraryError::storeUnavailable))
            throw;
        return false;
    }
}

void PostSourceSnapshot::validate() const {
    require(isIntact(), conflict);
}

FileDescriptor PostSourceSnapshot::openReader() const {
    validate();
    return handle_.duplicate();
}

void PostSourceSnapshot::remove() const {
    bestEffort("post", [this] { paths_.removeIdentified(path_, stamp_.identity()); });
}

} // namespace orvane
