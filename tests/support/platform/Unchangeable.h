#pragma once

#include "platform/files/FileDescriptor.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <system_error>

namespace orvane::test {

// Keeps a folder from being changed at all while it lives, even by root, as `chattr +i` does: what is made in it
// fails with EPERM.
class Unchangeable {
public:
    explicit Unchangeable(Path folder) : folder_(std::move(folder)) { set(true); }
    ~Unchangeable() { set(false); }
    Unchangeable(const Unchangeable&) = delete;
    Unchangeable& operator=(const Unchangeable&) = delete;

private:
    void set(bool immutable) const {
        const auto folder = FileDescriptor::open(folder_, O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (ioctl(folder.get(), FS_IOC_GETFLAGS, &flags) != 0)
            throw std::system_error(errno, std::generic_category(), "FS_IOC_GETFLAGS");
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        if (ioctl(folder.get(), FS_IOC_SETFLAGS, &flags) != 0)
            throw std::system_error(errno, std::generic_category(), "FS_IOC_SETFLAGS");
    }

    Path folder_;
};

} // namespace orvane::test
