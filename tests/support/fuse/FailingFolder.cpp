// A folder that mirrors another and fails the flush of a folder with EIO when asked, writes slowly, or keeps a listing
// waiting, as a failing disk, a sleeping one or a network mount whose server is away does.
//
//   failing-folder BACKING CONTROL MOUNTPOINT [PACE [STALL [READS [HOLD [REFUSED]]]]]
//
// When the file CONTROL names a folder of the mount ("/folder/inner"), its next flush fails with EIO and CONTROL is
// removed. While the file PACE holds a number, the writes go through one at a time, at that many bytes a second.
// While the file STALL names a folder of the mount, a listing of that folder waits, and the file STALL.held is there
// for as long as one does. While the file READS names a file of the mount ("/folder/file"), each read of it that
// reaches the offset on its second line fails with the errno on its third, as a disk with bad sectors does (EIO) or a
// network mount whose server does not answer (ETIMEDOUT), and what is opened of it meanwhile is read past the page
// cache. While the file HOLD names a path of the mount, every call on it or on what lies beneath it waits, as on a
// network mount whose server is gone, or only those that its second line lists ("open read"), and HOLD.held is there
// for as long as one does, with how many do; what is opened meanwhile of a file whose reads wait is read past the page
// cache. While the file REFUSED lists "exchange" or "link", the folder cannot swap
// two names (EINVAL), as many network and FUSE file systems, or make a second name for a file (EPERM), as FAT. Runs in
// the foreground until the mount point is unmounted.

#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

int backing = -1;
std::string control;
std::string pace;
std::string stall;
std::string reads;
std::string hold;
std::string refused;

// Whether the file REFUSED lists `call`.
bool isRefused(std::string_view call) {
    if (refused.empty())
        return false;
    std::ifstream stream(refused);
    for (std::string listed; stream >> listed;)
        if (listed == call)
            return true;
    return false;
}

// A disk serves one write at a time, in the order they came.
class Disk {
public:
    void lock() {
        std::unique_lock held(mutex_);
        const auto ticket = next_++;
        turn_.wait(held, [&] { return serving_ == ticket; });
    }
    void unlock() {
        {
            const std::scoped_lock held(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

Disk disk;

// Keeps the caller for as long as a disk of the pace set takes to write `bytes`.
void writeAtPace(std::size_t bytes) {
    if (pace.empty())
        return;
    std::ifstream file(pace);
    double bytesPerSecond = 0;
    if (file >> bytesPerSecond && bytesPerSecond > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(bytes) / bytesPerSecond));
}

bool isWithin(const std::string& path, const std::string& folder) {
    return !folder.empty() && (folder == "/" || (path.starts_with(folder) &&
                                                 (path.size() == folder.size() || path[folder.size()] == '/')));
}

// Keeps a call on a path for as long as the file `named` names it, or with `within`, a folder that holds it.
// `named`.held marks that one is kept, and holds how many are.
class Stall {
public:
    Stall(const std::string& named, bool within) : named_(named), within_(within) {}

    // `call` names the operation, for a `named` file whose second line lists those that it holds.
    void hold(const char* path, std::string_view call = {}) {
        if (!holds(path, call))
            return;
        mark(+1);
        while (holds(path, call))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        mark(-1);
    }

    bool holds(const char* path, std::string_view call) const {
        if (named_.empty())
            return false;
        std::ifstream stream(named_);
        std::string line, calls;
        if (!std::getline(stream, line))
            return false;
        if (std::getline(stream, calls) && !calls.empty() && !(" " + calls + " ").contains(spaced(call)))
            return false;
        return within_ ? isWithin(path, line) : line == path;
    }

private:
    static std::string spaced(std::string_view call) { return " " + std::string(call) + " "; }

    void mark(int change) {
        const std::scoped_lock held(mutex_);
        const std::string marker = named_ + ".held";
        if ((held_ += change) > 0)
            std::ofstream(marker) << held_;
        else
            std::remove(marker.c_str());
    }

    const std::string& named_;
    const bool within_;
    std::mutex mutex_;
    int held_ = 0;
};

Stall listings{stall, false};
Stall calls{hold, true};

} // namespace

// The operations, each on the mirrored file.
namespace mirror {
namespace {

std::string relative(const char* path) {
    return std::string(".") + path;
}

int result(int value) {
    return value < 0 ? -errno : value;
}

// Its files keep the backing disk's numbers, as on a disk: numbered by the mount, a file that nothing holds open would
// be numbered anew once the kernel forgets it, as it does when memory runs short.
void* init(fuse_conn_info*, fuse_config* config) {
    config->use_ino = 1;
    config->readdir_ino = 1;
    return nullptr;
}

int getattr(const char* path, struct stat* status, fuse_file_info* file) {
    calls.hold(path, "getattr");
    if (file)
        return result(fstat(static_cast<int>(file->fh), status));
    return result(fstatat(backing, relative(path).c_str(), status, AT_SYMLINK_NOFOLLOW));
}

int readlink(const char* path, char* buffer, std::size_t size) {
    calls.hold(path, "readlink");
    const auto length = readlinkat(backing, relative(path).c_str(), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

int mkdir(const char* path, mode_t mode) {
    calls.hold(path, "mkdir");
    return result(mkdirat(backing, relative(path).c_str(), mode));
}

int unlink(const char* path) {
    calls.hold(path, "unlink");
    return result(unlinkat(backing, relative(path).c_str(), 0));
}

int rmdir(const char* path) {
    calls.hold(path, "rmdir");
    return result(unlinkat(backing, relative(path).c_str(), AT_REMOVEDIR));
}

int symlink(const char* target, const char* path) {
    calls.hold(path, "symlink");
    return result(symlinkat(target, backing, relative(path).c_str()));
}

// A call that the folder cannot do is refused at once, so that a held rename is one that it can.
int rename(const char* from, const char* to, unsigned int flags) {
    if ((flags & RENAME_EXCHANGE) != 0 && isRefused("exchange"))
        return -EINVAL;
    calls.hold(from, "rename");
    calls.hold(to, "rename");
    return result(renameat2(backing, relative(from).c_str(), backing, relative(to).c_str(), flags));
}

int link(const char* from, const char* to) {
    if (isRefused("link"))
        return -EPERM;
    calls.hold(from, "link");
    calls.hold(to, "link");
    return result(linkat(backing, relative(from).c_str(), backing, relative(to).c_str(), 0));
}

int chmod(const char* path, mode_t mode, fuse_file_info* file) {
    calls.hold(path, "chmod");
    if (file)
        return result(fchmod(static_cast<int>(file->fh), mode));
    return result(fchmodat(backing, relative(path).c_str(), mode, 0));
}

int chown(const char* path, uid_t user, gid_t group, fuse_file_info*) {
    calls.hold(path, "chown");
    return result(fchownat(backing, relative(path).c_str(), user, group, AT_SYMLINK_NOFOLLOW));
}

int truncate(const char* path, off_t size, fuse_file_info* file) {
    calls.hold(path, "truncate");
    if (file)
        return result(ftruncate(static_cast<int>(file->fh), size));
    const int descriptor = openat(backing, relative(path).c_str(), O_WRONLY);
    if (descriptor < 0)
        return -errno;
    const int done = result(ftruncate(descriptor, size));
    close(descriptor);
    return done;
}

int utimens(const char* path, const timespec times[2], fuse_file_info* file) {
    calls.hold(path, "utimens");
    if (file)
        return result(futimens(static_cast<int>(file->fh), times));
    return result(utimensat(backing, relative(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

// Where the reads of `path` fail from, and with what, where READS names it, as "/folder/file".
struct FailingReads {
    off_t from = 0;
    int error = EIO;
};
std::optional<FailingReads> failingReadsOf(const char* path) {
    if (reads.empty())
        return std::nullopt;
    std::ifstream stream(reads);
    std::string named;
    if (!std::getline(stream, named) || named != path)
        return std::nullopt;
    FailingReads failing;
    stream >> failing.from >> failing.error;
    return failing;
}

int open(const char* path, fuse_file_info* file) {
    calls.hold(path, "open");
    const int descriptor = openat(backing, relative(path).c_str(), file->flags & ~O_NOFOLLOW);
    if (descriptor < 0)
        return -errno;
    file->fh = static_cast<std::uint64_t>(descriptor);
    // A read kept waiting in the page cache would keep every other open of the file waiting with it, as the kernel
    // empties the cache of a file that is opened: a disk keeps no open waiting for a read.
    file->direct_io = failingReadsOf(path) || calls.holds(path, "read") ? 1 : 0;
    return 0;
}

int create(const char* path, mode_t mode, fuse_file_info* file) {
    calls.hold(path, "create");
    const int descriptor = openat(backing, relative(path).c_str(), file->flags | O_CREAT, mode);
    if (descriptor < 0)
        return -errno;
    file->fh = static_cast<std::uint64_t>(descriptor);
    return 0;
}

int read(const char* path, char* buffer, std::size_t size, off_t offset, fuse_file_info* file) {
    calls.hold(path, "read");
    if (const auto failing = failingReadsOf(path); failing && offset + static_cast<off_t>(size) > failing->from)
        return -failing->error;
    return result(static_cast<int>(pread(static_cast<int>(file->fh), buffer, size, offset)));
}

int write(const char* path, const char* buffer, std::size_t size, off_t offset, fuse_file_info* file) {
    calls.hold(path, "write");
    const std::scoped_lock turn(disk);
    writeAtPace(size);
    return result(static_cast<int>(pwrite(static_cast<int>(file->fh), buffer, size, offset)));
}

int statfs(const char* path, struct statvfs* status) {
    calls.hold(path, "statfs");
    const int descriptor = openat(backing, relative(path).c_str(), O_RDONLY);
    if (descriptor < 0)
        return -errno;
    const int done = result(fstatvfs(descriptor, status));
    close(descriptor);
    return done;
}

int release(const char*, fuse_file_info* file) {
    close(static_cast<int>(file->fh));
    return 0;
}

int fsync(const char* path, int, fuse_file_info* file) {
    calls.hold(path, "fsync");
    const std::scoped_lock turn(disk);
    return result(::fsync(static_cast<int>(file->fh)));
}

// Whether CONTROL names `path`, as "/folder/inner". It is removed, so that the flush fails once.
bool failsOnce(const char* path) {
    std::ifstream file(control);
    std::string named;
    return std::getline(file, named) && named == path && std::remove(control.c_str()) == 0;
}

int fsyncdir(const char* path, int, fuse_file_info*) {
    calls.hold(path, "fsyncdir");
    if (failsOnce(path))
        return -EIO;
    const int descriptor = openat(backing, relative(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0)
        return -errno;
    const int done = result(::fsync(descriptor));
    close(descriptor);
    return done;
}

std::string pathAt(const char* path) {
    return "/proc/self/fd/" + std::to_string(backing) + path;
}

int setxattr(const char* path, const char* name, const char* value, std::size_t size, int flags) {
    calls.hold(path, "setxattr");
    return result(lsetxattr(pathAt(path).c_str(), name, value, size, flags));
}

int getxattr(const char* path, const char* name, char* value, std::size_t size) {
    calls.hold(path, "getxattr");
    return result(static_cast<int>(lgetxattr(pathAt(path).c_str(), name, value, size)));
}

int listxattr(const char* path, char* list, std::size_t size) {
    calls.hold(path, "listxattr");
    return result(static_cast<int>(llistxattr(pathAt(path).c_str(), list, size)));
}

int removexattr(const char* path, const char* name) {
    calls.hold(path, "removexattr");
    return result(lremovexattr(pathAt(path).c_str(), name));
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    calls.hold(path, "readdir");
    listings.hold(path);
    const int descriptor = openat(backing, relative(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0)
        return -errno;
    DIR* folder = fdopendir(descriptor);
    if (!folder) {
        close(descriptor);
        return -errno;
    }
    while (const dirent* entry = ::readdir(folder))
        fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    closedir(folder);
    return 0;
}

int access(const char* path, int mode) {
    calls.hold(path, "access");
    return result(faccessat(backing, relative(path).c_str(), mode, AT_SYMLINK_NOFOLLOW));
}

} // namespace
} // namespace mirror

int main(int count, char** arguments) {
    if (count < 4 || count > 9) {
        std::fprintf(stderr,
                     "usage: failing-folder BACKING CONTROL MOUNTPOINT [PACE [STALL [READS [HOLD [REFUSED]]]]]\n");
        return 2;
    }
    backing = ::open(arguments[1], O_RDONLY | O_DIRECTORY);
    if (backing < 0) {
        std::perror(arguments[1]);
        return 1;
    }
    control = arguments[2];
    if (count >= 5)
        pace = arguments[4];
    if (count >= 6)
        stall = arguments[5];
    if (count >= 7)
        reads = arguments[6];
    if (count >= 8)
        hold = arguments[7];
    if (count == 9)
        refused = arguments[8];
    fuse_operations operations{};
    operations.init = mirror::init;
    operations.getattr = mirror::getattr;
    operations.readlink = mirror::readlink;
    operations.mkdir = mirror::mkdir;
    operations.unlink = mirror::unlink;
    operations.rmdir = mirror::rmdir;
    operations.symlink = mirror::symlink;
    operations.rename = mirror::rename;
    operations.link = mirror::link;
    operations.chmod = mirror::chmod;
    operations.chown = mirror::chown;
    operations.truncate = mirror::truncate;
    operations.open = mirror::open;
    operations.read = mirror::read;
    operations.write = mirror::write;
    operations.statfs = mirror::statfs;
    operations.release = mirror::release;
    operations.fsync = mirror::fsync;
    operations.setxattr = mirror::setxattr;
    operations.getxattr = mirror::getxattr;
    operations.listxattr = mirror::listxattr;
    operations.removexattr = mirror::removexattr;
    operations.readdir = mirror::readdir;
    operations.fsyncdir = mirror::fsyncdir;
    operations.access = mirror::access;
    operations.create = mirror::create;
    operations.utimens = mirror::utimens;
    char program[] = "failing-folder";
    char foreground[] = "-f";
    // Several threads, so that what a slow write holds up is only what waits for the disk.
    char* fuseArguments[] = {program, foreground, arguments[3], nullptr};
    return fuse_main(3, fuseArguments, &operations, nullptr);
}
