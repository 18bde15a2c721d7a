#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>
#include <system_error>

namespace orvane::test {

// Takes from the calling thread, while it lives, root's power to pass over the permissions of files, so that a folder
// of mode 0555 refuses what is made in it with EACCES, as it does for any other user. The kernel keeps capabilities
// for each thread: the threads that the calling thread starts meanwhile have none either, and others keep theirs.
class Unprivileged {
public:
    Unprivileged() { set(false); }
    ~Unprivileged() { set(true); }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    static void set(bool effective) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        if (syscall(SYS_capget, &header, data) != 0)
            throw std::system_error(errno, std::generic_category(), "capget");
        for (const unsigned capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            auto& word = data[capability / 32].effective;
            const auto bit = 1u << (capability % 32);
            word = effective ? word | bit : word & ~bit;
        }
        // Only the effective set changes: the permitted one keeps them, to be taken up again.
        if (syscall(SYS_capset, &header, data) != 0)
            throw std::system_error(errno, std::generic_category(), "capset");
    }
};

} // namespace orvane::test
