#pragma once

#include "platform/files/FileDescriptor.h"

#include <QObject>

#include <functional>
#include <memory>

namespace orvane {

// Makes one process the only one of this user on a library; later launches hand their link to it and end.
// The claim is a socket without a file, so it ends with the process, however that ends.
class SingleInstance : public QObject {
public:
    // Null when a running instance has taken `link`, which may be empty. Needs no application object.
    // Fails with std::system_error, also when another user holds the socket's name.
    static std::unique_ptr<SingleInstance> claimOrHandOver(const Path& libraryFolder, const std::string& link);

    // Calls `activate` on the main loop for each later launch, also for those that came before this call.
    void listen(std::function<void(std::string link)> activate);

private:
    explicit SingleInstance(FileDescriptor socket) : socket_(std::move(socket)) {}
    void acceptLaunch();

    FileDescriptor socket_;
    std::function<void(std::string)> activate_;
};

} // namespace orvane
