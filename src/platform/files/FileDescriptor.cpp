/*
 * Wraps the Linux calls on a descriptor so that signals and short transfers stay hidden from
 * callers. Calls go through retried(), which repeats them after EINTR, and mostly through
 * checked(), which also turns a failure into an exception. Where one errno is an ordinary answer,
 * as for a lock that is taken or an attribute that is absent, the method uses retried() alone and
 * looks at errno itself. Both ways of opening meet in openRelative().
 */
#include "platform/files/FileDescriptor.h"

#include "base/Error.h"

#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvane {

namespace {

// Leaves errno as the last attempt set it, so a caller must look at it before making another call.
template <class Call>
auto retried(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR)
        result = call();
    return result;
}

template <class Call>
auto checked(const char* operation, Call call) {
    const auto result = retried(call);
    if (result < 0)
        throwErrno(operation);
    return result;
}

// With AT_FDCWD as the folder, a relative name starts at the working directory; an absolute name
// ignores the folder. The mode matters only when the flags create a file, and the umask still
// applies to it.
FileDescriptor openRelative(int folder, const std::string& name, int flags, mode_t mode) {
    if (name.contains('\0')) // The system would open the name cut short there.
        throw std::system_error(EINVAL, std::generic_category(), "open");
    return FileDescriptor(checked("open", [&] { return openat(folder, name.c_str(), flags | O_CLOEXEC, mode); }));
}

int flockOperation(FileDescriptor::Lock kind) {
    return kind == FileDescriptor::Lock::shared ? LOCK_SH : LOCK_EX;
}

// Linux lets ordinary processes set attributes on their files in the "user." namespace.
std::string attributeName(std::string_view name) {
    return std::string("user.").append(name);
}

} // namespace

// A failure to close goes unreported here; close() is the way to learn of it.
FileDescriptor::~FileDescriptor() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

FileDescriptor FileDescriptor::open(const Path& path, int flags, mode_t mode) {
    return openRelative(AT_FDCWD, path.native(), flags, mode);
}

FileDescriptor FileDescriptor::openAt(const std::string& name, int flags, mode_t mode) const {
    return openRelative(descriptor_, name, flags, mode);
}

// Plain dup() would give a descriptor that child processes inherit.
FileDescriptor FileDescriptor::duplicate() const {
    return FileDescriptor(checked("dup", [&] { return fcntl(descriptor_, F_DUPFD_CLOEXEC, 0); }));
}

// The number is given up before the system call, so the destructor cannot close it again after
// another thread has been given the same one. On Linux the descriptor is gone even after EINTR,
// hence no retry. Closing twice does nothing.
void FileDescriptor::close() {
    if (descriptor_ >= 0 && ::close(release()) != 0 && errno != EINTR)
        throwErrno("close");
}

struct stat FileDescriptor::status() const {
    struct stat status{};
    checked("fstat", [&] { return fstat(descriptor_, &status); });
    return status;
}

// One pread may return less than was asked, so only a count of 0 means the end. Asking for 10
// bytes at offset 4 of a 9-byte file reads 5, then 0, and returns 5.
std::size_t FileDescriptor::readAt(std::span<char> buffer, std::int64_t offset) const {
    auto rest = buffer;
    while (!rest.empty()) {
        const auto count = checked("read", [&] { return pread(descriptor_, rest.data(), rest.size(), offset); });
        if (count == 0)
            break;
        rest = rest.subspan(static_cast<std::size_t>(count));
        offset += count;
    }
    return buffer.size() - rest.size();
}

// The content never exceeds the limit, so the subtraction cannot wrap. With a limit of 70000, a
// first piece of 65536 leaves 4464: a second piece of 4464 passes, one of 4465 throws.
std::string FileDescriptor::readAll(std::size_t limit) const {
    std::string content;
    std::array<char, 65536> piece;
    while (const auto count = readAt(piece, std::ssize(content))) {
        if (count > limit - content.size())
            throw std::system_error(EFBIG, std::generic_category(), "read");
        content.append(piece.data(), count);
    }
    return content;
}

std::size_t FileDescriptor::readSome(std::span<char> buffer) const {
    return static_cast<std::size_t>(checked("read", [&] { return read(descriptor_, buffer.data(), buffer.size()); }));
}

// A failure midway leaves the bytes written so far in place.
void FileDescriptor::write(std::string_view bytes) const {
    while (!bytes.empty()) {
        const auto count = checked("write", [&] { return ::write(descriptor_, bytes.data(), bytes.size()); });
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

// The position is not moved. Linux appends regardless of the offset if the file was opened with
// O_APPEND.
void FileDescriptor::writeAt(std::string_view bytes, std::int64_t offset) const {
    while (!bytes.empty()) {
        const auto count = checked("write", [&] { return pwrite(descriptor_, bytes.data(), bytes.size(), offset); });
        bytes.remove_prefix(static_cast<std::size_t>(count));
        offset += count;
    }
}

void FileDescriptor::truncate(std::int64_t size) const {
    checked("ftruncate", [&] { return ftruncate(descriptor_, size); });
}

void FileDescriptor::sync() const {
    checked("fsync", [&] { return fsync(descriptor_); });
}

// Changing the kind of a lock already held is not atomic: flock may drop the old lock first, so a
// failed attempt can leave the file unlocked.
bool FileDescriptor::tryLock(Lock kind) const {
    if (retried([&] { return flock(descriptor_, flockOperation(kind) | LOCK_NB); }) == 0)
        return true;
    if (errno != EWOULDBLOCK)
        throwErrno("flock");
    return false;
}

void FileDescriptor::lock(Lock kind) const {
    checked("flock", [&] { return flock(descriptor_, flockOperation(kind)); });
}

// An attribute with an empty value gives an empty string, not nothing. A value longer than the
// 4096 bytes fails with ERANGE, which is thrown.
std::optional<std::string> FileDescriptor::attribute(std::string_view name) const {
    const auto fullName = attributeName(name);
    std::array<char, 4096> value;
    const auto length = retried([&] { return fgetxattr(descriptor_, fullName.c_str(), value.data(), value.size()); });
    if (length >= 0)
        return std::string(value.data(), static_cast<std::size_t>(length));
    if (errno != ENODATA)
        throwErrno("fgetxattr");
    return std::nullopt;
}

void FileDescriptor::setAttribute(std::string_view name, std::string_view value) const {
    const auto fullName = attributeName(name);
    checked("fsetxattr", [&] { return fsetxattr(descriptor_, fullName.c_str(), value.data(), value.size(), 0); });
}

// XATTR_CREATE makes the check and the creation one step in the kernel, so of several processes
// that try at once, one gets true.
bool FileDescriptor::createAttribute(std::string_view name, std::string_view value) const {
    const auto fullName = attributeName(name);
    if (retried([&] { return fsetxattr(descriptor_, fullName.c_str(), value.data(), value.size(), XATTR_CREATE); }) ==
        0)
        return true;
    if (errno != EEXIST)
        throwErrno("fsetxattr");
    return false;
}

} // namespace orvane
