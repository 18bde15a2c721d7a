#pragma once

#include "platform/files/FileDescriptor.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <system_error>

namespace orvane::test {

// Keeps a folder or a file from being changed at all while it lives, even by root, as `chattr +i` does: what is made
// in the folder, or written to the file, fails with EPERM.
class Unchangeable {
public:
    explicit Unchangeable(Path path) : path_(std::move(path)) { set(true); }
    ~Unchangeable() { set(false); }
    Unchangeable(const Unchangeable&) = delete;
    Unchangeable& operator=(const Unchangeable&) = delete;

private:
    void set(bool immutable) const {
        const auto file = FileDescriptor::open(path_, O_RDONLY);
        int flags = 0;
        if (ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0)
            throw std::system_error(errno, std::generic_category(), "FS_IOC_GETFLAGS");
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        if (ioctl(file.get(), FS_IOC_SETFLAGS, &flags) != 0)
            throw std::system_error(errno, std::generic_category(), "FS_IOC_SETFLAGS");
    }

    Path path_;
};

} // namespace orvane::test
