/*
 * Serves model files from a local folder through the same piece-by-piece callback as a download. A
 * request must match the manifest in both file and address before anything is opened. The path is
 * then walked without following links, and type and length are checked before the first byte
 * reaches `consume`. Cancelling, by the caller's token or by the lasting flag, takes effect
 * between pieces.
 */
#include "local/speakers/BundledSpeakerModelTransport.h"

#include "base/Error.h"
#include "base/Text.h"
#include "core/speakers/SpeakerError.h"

#include <fcntl.h>

#include <system_error>

namespace orvane {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

// A file that is not there was never put into the bundle, as where setup could not fetch it.
[[noreturn]] void missing(const Path& directory) {
    throw Error(SpeakerError::modelMissing, 0, directory.string());
}

// Opens one part at a time, because O_NOFOLLOW guards only the last part of a path. For "a//b" the
// empty part is dropped, `a` is opened as a folder and `b` as the file. ENOENT at any part means
// modelMissing; other refusals, such as a link, mean invalidModel.
FileDescriptor openBelow(const FileDescriptor& folder, const Path& directory, const std::string& path) {
    try {
        auto parts = text::split(path, "/");
        std::erase(parts, std::string_view());
        require(!parts.empty(), SpeakerError::invalidModel);
        FileDescriptor current = folder.duplicate();
        for (std::size_t index = 0; index + 1 < parts.size(); ++index)
            current = current.openAt(std::string(parts[index]), folderFlags);
        // O_NONBLOCK keeps the open from waiting on a pipe; the caller checks afterwards that it
        // is a regular file.
        return current.openAt(std::string(parts.back()), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    } catch (const std::system_error& error) {
        if (errnoOf(error) == ENOENT)
            missing(directory);
        throw Error(SpeakerError::invalidModel);
    }
}

} // namespace

void BundledSpeakerModelTransport::checkCancelled(const std::stop_token& stop) const {
    throwIfCancelled(stop);
    if (cancelled_)
        throw Cancelled();
}

void BundledSpeakerModelTransport::download(const SpeakerModelRequest& request, const Consume& consume,
                                            const std::stop_token& stop) {
    checkCancelled(stop);
    require(std::ranges::find(manifest_.files(), request.file) != manifest_.files().end() &&
                request.url == manifest_.url(request.file),
            SpeakerError::invalidModel);
    FileDescriptor folder;
    try {
        folder = FileDescriptor::open(directory_, folderFlags);
    } catch (const std::system_error&) {
        missing(directory_);
    }
    const auto file = openBelow(folder, directory_, request.file.path);
    const auto status = file.status();
    require(S_ISREG(status.st_mode) && status.st_size == request.file.size, SpeakerError::invalidModel);

    std::string piece(pieceBytes, '\0');
    std::int64_t offset = 0;
    for (auto remaining = request.file.size; remaining > 0;) {
        checkCancelled(stop);
        // A file of 100,000 bytes goes out as 65,536 and then 34,464. A short read only advances
        // by what came, and a read of nothing before the end means that the file shrank.
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(remaining, pieceBytes));
        const auto count = file.readAt(std::span(piece).first(wanted), offset);
        require(count > 0, SpeakerError::invalidModel);
        consume(std::string_view(piece).substr(0, count));
        offset += static_cast<std::int64_t>(count);
        remaining -= static_cast<std::int64_t>(count);
    }
    checkCancelled(stop);
    // One byte past the expected size must read as the end, so a file that grew after the size
    // check is refused.
    char extra = 0;
    require(file.readAt(std::span(&extra, 1), offset) == 0, SpeakerError::invalidModel);
}

} // namespace orvane
