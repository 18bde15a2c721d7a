#include "support/platform/SmallDisk.h"

#include "base/Task.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

namespace orvane::test {

namespace {

constexpr auto fillerName = ".filler";

std::int64_t freeBytes(const Path& folder) {
    struct statvfs status{};
    if (statvfs(folder.c_str(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), "statvfs");
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

} // namespace

SmallDisk::SmallDisk(Path folder, std::string_view size) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    const auto options = fmt::format("size={},mode=0700", size);
    if (mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "mount");
}

SmallDisk::~SmallDisk() {
    umount2(folder_.c_str(), MNT_DETACH);
}

void SmallDisk::fill() const {
    const auto filler = FileDescriptor::open(folder_ / fillerName, O_WRONLY | O_CREAT | O_APPEND);
    const std::string block(4096, 'f');
    while (outcomeOf([&] { filler.write(block); }))
        ;
}

void SmallDisk::free() const {
    std::filesystem::remove(folder_ / fillerName);
}

void SmallDisk::leave(std::int64_t bytes) const {
    const auto filler = FileDescriptor::open(folder_ / fillerName, O_WRONLY | O_CREAT | O_APPEND);
    const std::string block(4096, 'f');
    while (freeBytes(folder_) - static_cast<std::int64_t>(block.size()) >= bytes)
        filler.write(block);
}

} // namespace orvane::test
