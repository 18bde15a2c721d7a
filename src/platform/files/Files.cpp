/*
 * Provides file system operations that mostly work on names relative to an open folder, so that
 * renaming the folder's path meanwhile does not redirect them. An expected outcome, such as a
 * missing entry or an unsupported operation, comes back as false or nothing, and other failures
 * are thrown. Content is read in pieces at explicit offsets, which leaves the descriptor's
 * position alone and lets a stop request take effect between pieces. replaceFile() combines
 * several of these steps, in an order that matters for surviving a crash.
 */
#include "platform/files/Files.h"

#include "base/Error.h"
#include "base/ScopeExit.h"
#include "base/Sha256.h"
#include "base/Uuid.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace orvane {

namespace {

constexpr std::size_t pieceSize = 1 << 20;

// True on success, false when the call failed with `harmless`.
bool succeeded(int result, int harmless, const char* operation) {
    // Fits calls that return 0 on success and set errno otherwise; errno is read only after a
    // failure.
    if (result != 0 && errno != harmless)
        throwErrno(operation);
    return result == 0;
}

} // namespace

// A symbolic link is described itself, not followed to its target.
std::optional<struct stat> statusAt(const FileDescriptor& folder, const std::string& name) {
    struct stat status{};
    if (!succeeded(fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW), ENOENT, "fstatat"))
        return std::nullopt;
    return status;
}

// Inode numbers are unique only within one device, so both have to agree.
bool isSameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A link count of 1 means that the file has no second name through which it could be changed.
bool isPlainFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

bool isOnCutOffMount(const FileDescriptor& file) {
    struct statfs ignored{};
    return fstatfs(file.get(), &ignored) != 0 && isCutOffErrno(errno);
}

std::vector<std::string> listFolder(const FileDescriptor& folder) {
    // A duplicate would share its position with other threads that list the same folder.
    auto own = folder.openAt(".", O_RDONLY | O_DIRECTORY);
    // fdopendir takes the descriptor over only on success. Until then `own` closes it; afterwards
    // closedir does, so `own` must release it or it would be closed twice.
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(fdopendir(own.get()), closedir);
    if (!stream)
        throwErrno("fdopendir");
    own.release();

    std::vector<std::string> names;
    // readdir returns null both at the end and on failure, and only errno tells which, so it is
    // cleared before each call.
    for (errno = 0; const dirent* entry = readdir(stream.get()); errno = 0)
        if (const std::string_view name = entry->d_name; name != "." && name != "..")
            names.emplace_back(name);
    if (errno != 0)
        throwErrno("readdir");
    // readdir promises no order; sorting makes the result repeatable.
    std::ranges::sort(names);
    return names;
}

// False means only that the name is taken, which may be by something other than a folder.
bool makeFolderAt(const FileDescriptor& folder, const std::string& name) {
    return succeeded(mkdirat(folder.get(), name.c_str(), privateFolderMode), EEXIST, "mkdirat");
}

bool removeFileAt(const FileDescriptor& folder, const std::string& name) {
    return succeeded(unlinkat(folder.get(), name.c_str(), 0), ENOENT, "unlinkat");
}

// A folder that still has entries is not removed, and the failure is thrown.
bool removeEmptyFolderAt(const FileDescriptor& folder, const std::string& name) {
    return succeeded(unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR), ENOENT, "unlinkat");
}

// Creates the parents first: for a/b the recursion goes to a, then to the empty path, where it
// stops. EEXIST is accepted because another process may have made the folder in between, and the
// check afterwards catches a name held by something that is no folder.
void makeFolders(const Path& path) {
    if (path.empty() || std::filesystem::is_directory(path))
        return;
    makeFolders(path.parent_path());
    succeeded(mkdir(path.c_str(), privateFolderMode), EEXIST, "mkdir");
    if (!std::filesystem::is_directory(path))
        throw std::system_error(ENOTDIR, std::generic_category(), "mkdir");
}

void renameExclusive(const FileDescriptor& fromFolder, const std::string& from, const FileDescriptor& toFolder,
                     const std::string& to) {
    if (renameat2(fromFolder.get(), from.c_str(), toFolder.get(), to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    // These errors can mean that the kernel or the file system does not know the flag. linkat,
    // too, refuses a name that exists, so the fallback overwrites nothing, but for a moment the
    // file has both names, and folders cannot be moved this way.
    if (!isOneOf(errno, EINVAL, ENOSYS, EOPNOTSUPP))
        throwErrno("rename");
    if (linkat(fromFolder.get(), from.c_str(), toFolder.get(), to.c_str(), 0) != 0)
        throwErrno("link");
    removeFileAt(fromFolder, from);
}

// Both entries must exist. There is no fallback, so a file system without this operation makes it
// throw.
void exchangeEntries(const Path& a, const Path& b) {
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        throwErrno("rename");
}

// False means that the exchange is not supported here and nothing has changed; the caller has to
// find another way.
bool exchangeEntriesAt(const FileDescriptor& aFolder, const std::string& a, const FileDescriptor& bFolder,
                       const std::string& b) {
    if (renameat2(aFolder.get(), a.c_str(), bFolder.get(), b.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    if (!isOneOf(errno, EINVAL, ENOSYS, EOPNOTSUPP))
        throwErrno("rename");
    return false;
}

// False where a hard link cannot be made, as on a file system without them or for a file with too
// many links. A target name that exists is thrown as EEXIST.
bool linkEntryAt(const FileDescriptor& fromFolder, const std::string& from, const FileDescriptor& toFolder,
                 const std::string& to) {
    if (linkat(fromFolder.get(), from.c_str(), toFolder.get(), to.c_str(), 0) == 0)
        return true;
    if (!isOneOf(errno, EPERM, EMLINK, ENOSYS, EOPNOTSUPP))
        throwErrno("link");
    return false;
}

void renameReplacing(const FileDescriptor& fromFolder, const std::string& from, const FileDescriptor& toFolder,
                     const std::string& to) {
    if (renameat(fromFolder.get(), from.c_str(), toFolder.get(), to.c_str()) != 0)
        throwErrno("rename");
}

// The temporary file lies in the same folder, as a rename cannot cross file systems. Its content
// is synced before the rename, so that after a crash the name leads to the old content or the new,
// not to a partial file; syncing the folder then makes the rename itself last. The new file has
// the private default mode, not that of the file it replaces.
void replaceFile(const Path& path, std::string_view content) {
    const auto folder = FileDescriptor::open(std::filesystem::absolute(path).parent_path(), O_RDONLY | O_DIRECTORY);
    const auto temporary = fmt::format(".{}.tmp", Uuid::random());
    auto file = folder.openAt(temporary, O_WRONLY | O_CREAT | O_EXCL);
    ScopeExit discard([&] { unlinkat(folder.get(), temporary.c_str(), 0); });
    file.write(content);
    file.sync();
    file.close();
    renameReplacing(folder, temporary, folder, path.filename());
    // After the rename the temporary name is gone, so there is nothing left to discard.
    discard.dismiss();
    folder.sync();
}

// O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe.
std::string readFile(const Path& path, std::size_t limit) {
    return FileDescriptor::open(path, O_RDONLY | O_NONBLOCK).readAll(limit);
}

// The view given to `visit` is valid only during that call, since the next piece overwrites the
// buffer.
void forEachPiece(const FileDescriptor& file, const std::stop_token& stop,
                  const std::function<void(std::string_view)>& visit) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(pieceSize);
    std::int64_t offset = 0;
    while (const auto count = file.readAt({buffer.get(), pieceSize}, offset)) {
        throwIfCancelled(stop);
        visit({buffer.get(), count});
        offset += static_cast<std::int64_t>(count);
    }
}

std::string hashFile(const FileDescriptor& file, const std::stop_token& stop) {
    Sha256 hash;
    forEachPiece(file, stop, [&](std::string_view piece) { hash.update(piece); });
    return hash.finishHex();
}

bool hasContent(const FileDescriptor& file, std::int64_t size, std::string_view sha256, const std::stop_token& stop) {
    ExpectedContent content(size, std::string(sha256));
    const auto buffer = std::make_unique_for_overwrite<char[]>(pieceSize);
    // One byte more than is expected, to see that the file ends there.
    const auto wanted = [&] {
        return static_cast<std::size_t>(std::min<std::int64_t>(size - content.received() + 1, pieceSize));
    };
    // For a size of 10 the first read asks for 11 bytes. A file of 10 gives 10, and the next read
    // asks for 1 and gets 0, which ends the loop; a longer file gives 11 and so shows that it does
    // not end there.
    while (const auto count = file.readAt({buffer.get(), wanted()}, content.received())) {
        throwIfCancelled(stop);
        if (!content.add({buffer.get(), count}))
            return false;
    }
    return content.matches();
}

// Lets the target share the source's blocks until one of them is written to. It needs a file
// system that can do so, and any failure gives false.
bool tryClone(const FileDescriptor& source, const FileDescriptor& target) {
    return ioctl(target.get(), FICLONE, source.get()) == 0;
}

// The source is read from its start, but the copy is written at the target's position, so the
// target should be empty and at position 0 for both ways to give the same file.
void cloneOrCopy(const FileDescriptor& source, const FileDescriptor& target, const std::stop_token& stop) {
    if (!tryClone(source, target))
        forEachPiece(source, stop, [&](std::string_view piece) { target.write(piece); });
}

void startWriteback(const FileDescriptor& file) {
    // Only a hint: where it fails, sync() does all of it.
    sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Leaves out the blocks that are reserved for the superuser.
std::int64_t availableSpace(const FileDescriptor& file) {
    struct statvfs status{};
    if (fstatvfs(file.get(), &status) != 0)
        throwErrno("fstatvfs");
    return static_cast<std::int64_t>(status.f_bavail * status.f_frsize);
}

// Used space plus what is still available: with 1000 blocks, 300 free and 250 of them available,
// it is 950 blocks, or 3891200 bytes at 4096 each. The 50 reserved blocks do not count.
std::int64_t usableSpace(const FileDescriptor& file) {
    struct statvfs status{};
    if (fstatvfs(file.get(), &status) != 0)
        throwErrno("fstatvfs");
    return static_cast<std::int64_t>((status.f_blocks - status.f_bfree + status.f_bavail) * status.f_frsize);
}

// mkdtemp writes the chosen name over the X's in place, so path_ is set from the pattern only
// afterwards.
TemporaryFolder::TemporaryFolder(std::string_view prefix, const Path& parent) {
    auto pattern = (parent / prefix).native() + "XXXXXX";
    if (!mkdtemp(pattern.data()))
        throwErrno("mkdtemp");
    path_ = pattern;
}

// Errors are dropped, since a destructor must not throw; what could not be removed stays behind.
TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

} // namespace orvane
