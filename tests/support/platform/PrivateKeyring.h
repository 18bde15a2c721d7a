#pragma once

#include "platform/files/Files.h"
#include "platform/process/ChildProcess.h"

namespace orvane::test {

// A real gnome-keyring, empty and unlocked, that this process finds on a session bus of its own for as long as the
// object lives. Make one at a time, on the test's thread. Without one there is no Secret Service at all.
class PrivateKeyring {
public:
    static constexpr const char* defaultCollection = "/org/freedesktop/secrets/collection/login";
    static constexpr const char* otherCollection = "/org/freedesktop/secrets/collection/session";

    PrivateKeyring();
    ~PrivateKeyring();

    // Locks the default collection. Nobody is there to answer a prompt, so it stays locked until restart().
    void lock();
    // Ends the service, so that there is none until restart().
    void stop();
    // Ends the service and starts it, unlocked, on the same files.
    void restart();
    // How many items of any name there are.
    std::size_t itemCount() const;
    // How many prompts anyone has asked the service to show since the object was made: each would be on the
    // user's screen. Counts every call made before this one.
    std::size_t prompts();

private:
    void start();

    TemporaryFolder home_;
    std::string outerBus_;
    std::optional<ChildProcess> daemon_;
    // Watches the bus for the calls that show a prompt.
    std::optional<ChildProcess> monitor_;
    int marks_ = 0;
};

} // namespace orvane::test
