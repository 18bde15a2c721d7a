/*
 * Makes disk conditions real by mounting tmpfs and read-only views over folders, then remounting
 * or filling them. A hidden filler file takes up room and is shared by the calls that fill, leave
 * and free. Failed mount and statvfs calls throw with their errno, while the destructors detach
 * without checking.
 */
#include "support/platform/SmallDisk.h"

#include "base/Task.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace orvane::test {

namespace {

constexpr auto fillerName = ".filler";

std::int64_t freeBytes(const Path& folder) {
    struct statvfs status{};
    if (statvfs(folder.c_str(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), "statvfs");
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

// Lays a read-only copy of `folder`'s mount over it in one step. A bind made first and made read-only after fails where
// the program opens a file there for writing in between, which a busy machine leaves time for.
void bindReadOnly(const Path& folder, std::uint64_t flags = 0) {
    // The copy is detached from the folder tree until move_mount() lays it down, so its attributes
    // are set before a program can reach it by path.
    const int tree = open_tree(AT_FDCWD, folder.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
    if (tree < 0)
        throw std::system_error(errno, std::generic_category(), "open_tree");
    mount_attr attributes{};
    attributes.attr_set = MOUNT_ATTR_RDONLY | flags;
    const bool laid = mount_setattr(tree, "", AT_EMPTY_PATH, &attributes, sizeof attributes) == 0 &&
                      move_mount(tree, "", AT_FDCWD, folder.c_str(), MOVE_MOUNT_F_EMPTY_PATH) == 0;
    // Kept before close(), which may overwrite errno.
    const int number = errno;
    close(tree);
    if (!laid)
        throw std::system_error(number, std::generic_category(), "mount");
}

} // namespace

SmallDisk::SmallDisk(Path folder, std::string_view size) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    const auto options = fmt::format("size={},mode=0700", size);
    if (mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "mount");
}

SmallDisk::~SmallDisk() {
    // A lazy detach succeeds even while files on the disk are still open.
    umount2(folder_.c_str(), MNT_DETACH);
}

void SmallDisk::fill() const {
    const auto filler = FileDescriptor::open(folder_ / fillerName, O_WRONLY | O_CREAT | O_APPEND);
    const std::string block(4096, 'f');
    // The write that fails for lack of room is the expected way out of the loop.
    while (outcomeOf([&] { filler.write(block); }))
        ;
}

void SmallDisk::fillFiles() const {
    struct statvfs status{};
    if (statvfs(folder_.c_str(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), "statvfs");
    // The limit becomes the number of files in use: with 1024 in all and 1000 free it is 24, and
    // the next creation fails. A filler must therefore exist before this if fill() is to work
    // after it.
    const auto options = fmt::format("nr_inodes={}", status.f_files - status.f_ffree);
    if (mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "mount");
}

void SmallDisk::free() const {
    // A missing filler is no error to remove().
    std::filesystem::remove(folder_ / fillerName);
}

void SmallDisk::resize(std::string_view size) const {
    // A remount replaces the mount flags, so nosuid and nodev are given again.
    const auto options = fmt::format("size={}", size);
    if (mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "mount");
}

void SmallDisk::grow(std::int64_t bytes) const {
    struct statvfs status{};
    if (statvfs(folder_.c_str(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), "statvfs");
    const auto size = static_cast<std::int64_t>(status.f_blocks) * static_cast<std::int64_t>(status.f_frsize);
    // Rounds up to whole 4096-byte pages, written in KiB: 4194304 bytes grown by 5000 gives 1026
    // pages, or 4104k.
    resize(fmt::format("{}k", (size + bytes + 4095) / 4096 * 4));
}

void SmallDisk::setReadOnly(bool readOnly) const {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    if (mount(nullptr, folder_.c_str(), nullptr, flags, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "mount");
}

void SmallDisk::coverReadOnly(bool covered) const {
    const auto fail = [](const char* operation) { throw std::system_error(errno, std::generic_category(), operation); };
    if (!covered) {
        // Takes off the topmost mount at the path, so the cover must be in place: without it this
        // would detach the disk itself.
        if (umount2(folder_.c_str(), MNT_DETACH) != 0)
            fail("umount");
        return;
    }
    bindReadOnly(folder_, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV);
}

KeptFull::KeptFull(const SmallDisk& disk) {
    // The first fill happens here, so the disk is full once the constructor returns. The thread
    // keeps a reference to `disk`, which must outlive this object; destroying the jthread asks it
    // to stop and joins it.
    disk.fill();
    filler_ = std::jthread([&disk](const std::stop_token& stop) {
        while (!stop.stop_requested())
            disk.fill();
    });
}

void SmallDisk::leave(std::int64_t bytes) const {
    const auto filler = FileDescriptor::open(folder_ / fillerName, O_WRONLY | O_CREAT | O_APPEND);
    const std::string block(4096, 'f');
    // Stops before a block would cut into `bytes`: with 20480 free and 10000 asked for, two blocks
    // go in and 12288 stay free. Where less is free already, nothing is written.
    while (freeBytes(folder_) - static_cast<std::int64_t>(block.size()) >= bytes)
        filler.write(block);
}

ReadOnlyBind::ReadOnlyBind(Path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    bindReadOnly(folder_);
}

ReadOnlyBind::~ReadOnlyBind() {
    umount2(folder_.c_str(), MNT_DETACH);
}

} // namespace orvane::test
