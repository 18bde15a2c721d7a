#pragma once

#include "base/Clock.h"
#include "platform/files/FileDescriptor.h"

#include <functional>
#include <thread>

namespace orvane {

// One end of a UNIX-domain stream connection. It is reached through its folder's descriptor, so the folder's path
// may be of any length. No call waits without a limit or raises SIGPIPE. Fails with std::system_error.
class LocalSocket {
public:
    explicit LocalSocket(FileDescriptor socket) : socket_(std::move(socket)) {}

    static LocalSocket connect(const FileDescriptor& folder, const std::string& name, Duration timeout);

    bool peerIsThisUser() const;
    // Whether the peer's process runs the very file `program`.
    bool peerRuns(const Path& program) const;

    // Hands a small message to the system in one step, without waiting for the peer. False when it did not fit.
    bool sendAtOnce(std::string_view bytes) const;
    // Everything until the peer closes. More than `limit` bytes fail with EMSGSIZE, a slow peer with ETIMEDOUT.
    std::string receiveAll(std::size_t limit, Duration timeout) const;

private:
    FileDescriptor socket_;
};

// Serves the socket `name` in a folder, private to the user, and removes it when it goes.
// It holds "<name>.lock" meanwhile, so only one listener serves a name and a socket left by a crash is replaced.
class LocalListener {
public:
    // Calls `onConnection`, on a thread of its own, for each peer that runs as this user.
    // Fails with std::system_error: EADDRINUSE when another listener has the name, EEXIST when something that is no
    // socket stands in its place.
    LocalListener(const FileDescriptor& folder, std::string name, std::function<void(LocalSocket)> onConnection);
    ~LocalListener();

private:
    void serve(const std::stop_token& stop, const std::function<void(LocalSocket)>& onConnection) const;

    FileDescriptor folder_;
    std::string name_;
    FileDescriptor lock_;
    FileDescriptor socket_;
    std::jthread thread_;
};

} // namespace orvane
