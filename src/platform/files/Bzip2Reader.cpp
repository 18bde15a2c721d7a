/*
 * Hands an open descriptor to libbz2, which from then on owns it and closes it with the handle,
 * and passes reads through, turning negative error results into 0.
 */
#include "platform/files/Bzip2Reader.h"

#include "base/Error.h"
#include "platform/files/FileDescriptor.h"

#include <bzlib.h>

namespace orvane {

Bzip2Reader::Bzip2Reader(const Path& path)
    : file_(BZ2_bzdopen(FileDescriptor::open(path, O_RDONLY).release(), "rb"), BZ2_bzclose) {
    if (!file_)
        throwErrno("open a bzip2 file");
}

std::size_t Bzip2Reader::read(std::span<char> buffer) {
    return static_cast<std::size_t>(
        std::max(0, BZ2_bzread(file_.get(), buffer.data(), static_cast<int>(buffer.size()))));
}

} // namespace orvane
