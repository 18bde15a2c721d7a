#include "local/library/AudioIO.h"

#include "base/Sha256.h"
#include "local/library/LocalLibraryError.h"
#include "platform/files/Files.h"

namespace orvane::AudioIO {

namespace {

constexpr std::int64_t pieceSize = 1 << 20;

} // namespace

std::string copy(const FileDescriptor& source, const FileDescriptor& output, std::int64_t totalBytes,
                 const std::stop_token& stop, const ImportProgressHandler& progress) {
    require(totalBytes > 0, LocalLibraryError::invalidAudio);
    Sha256 hash;
    ImportProgress state{0, totalBytes};
    if (progress)
        progress(state);
    // One byte more than was looked at shows a file that grows, which a writer that is still at work may go on with
    // for as long as the copy keeps up.
    const auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(pieceSize));
    const auto wanted = [&] {
        return static_cast<std::size_t>(std::min<std::int64_t>(totalBytes - state.copiedBytes + 1, pieceSize));
    };
    while (const auto count = source.readAt({buffer.get(), wanted()}, state.copiedBytes)) {
        throwIfCancelled(stop);
        const std::string_view piece(buffer.get(), count);
        if (state.copiedBytes + std::ssize(piece) > totalBytes)
            break;
        output.write(piece);
        hash.update(piece);
        state.copiedBytes += std::ssize(piece);
        if (progress)
            progress(state);
    }
    throwIfCancelled(stop);
    if (state.copiedBytes != totalBytes)
        throw RefusedSource(RefusedSource::Reason::changing, "written to while it was copied");
    output.sync();
    return hash.finishHex();
}

} // namespace orvane::AudioIO
