#include "local/library/AudioIO.h"

#include "base/Sha256.h"
#include "local/library/LocalLibraryError.h"
#include "platform/files/Files.h"

namespace orvane::AudioIO {

std::string copy(const FileDescriptor& source, const FileDescriptor& output, std::int64_t totalBytes,
                 const std::stop_token& stop, const ImportProgressHandler& progress) {
    Sha256 hash;
    ImportProgress state{0, totalBytes};
    if (progress)
        progress(state);
    forEachPiece(source, stop, [&](std::string_view piece) {
        output.write(piece);
        hash.update(piece);
        state.copiedBytes += std::ssize(piece);
        if (progress)
            progress(state);
    });
    throwIfCancelled(stop);
    require(state.copiedBytes == totalBytes && totalBytes > 0, LocalLibraryError::invalidAudio);
    output.sync();
    return hash.finishHex();
}

} // namespace orvane::AudioIO
