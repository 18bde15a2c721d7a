/*
 * Turns the result of fstat into a stamp that tells whether a file is still the same and
 * unchanged. The public functions differ only in where the status comes from and whether an empty
 * file counts; a failed fstat gives nothing, like an unsuitable file.
 */
#include "local/library/LibraryFileStamp.h"

namespace orvane {

namespace {

std::optional<LibraryFileStamp> stampOfAnySize(const struct stat& status, dev_t rootDevice) {
    // A second hard link would let the file be changed under another name.
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1)
        return std::nullopt;
    const auto identity = FileIdentity::of(status, rootDevice);
    return LibraryFileStamp{identity.device,        identity.inode,        status.st_size,        status.st_mtim.tv_sec,
                            status.st_mtim.tv_nsec, status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

std::optional<struct stat> statusOf(const FileDescriptor& file) {
    struct stat status{};
    return fstat(file.get(), &status) == 0 ? std::optional(status) : std::nullopt;
}

} // namespace

FileIdentity FileIdentity::of(const struct stat& status, dev_t rootDevice) {
    // With root device 42, a file on 42 gets 0 and one on 43 gets 43, so a renumbered root disk
    // leaves stored identities valid.
    return {status.st_dev == rootDevice ? 0 : static_cast<std::int64_t>(status.st_dev), status.st_ino};
}

std::optional<LibraryFileStamp> LibraryFileStamp::of(const FileDescriptor& file, dev_t rootDevice) {
    const auto status = statusOf(file);
    return status ? of(*status, rootDevice) : std::nullopt;
}

std::optional<LibraryFileStamp> LibraryFileStamp::of(const struct stat& status, dev_t rootDevice) {
    auto stamp = stampOfAnySize(status, rootDevice);
    return stamp && stamp->bytes > 0 ? stamp : std::nullopt;
}

std::optional<LibraryFileStamp> LibraryFileStamp::ofAnySize(const FileDescriptor& file, dev_t rootDevice) {
    const auto status = statusOf(file);
    return status ? stampOfAnySize(*status, rootDevice) : std::nullopt;
}

bool LibraryFileStamp::equalsAfterMove(const LibraryFileStamp& other) const {
    // Content rewritten in place at the same size still shows in the modification time, down to
    // the nanoseconds.
    return identity() == other.identity() && bytes == other.bytes && modified == other.modified &&
           modifiedNanos == other.modifiedNanos;
}

} // namespace orvane
