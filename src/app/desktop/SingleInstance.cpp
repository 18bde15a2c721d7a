#include "app/desktop/SingleInstance.h"

#include "base/Error.h"
#include "base/Uuid.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

namespace orvane {
namespace {

// A launch sends this and its link as one packet, and gets this back.
constexpr std::string_view greeting = "open ";
constexpr std::size_t longestMessage = 8192;

struct Address {
    explicit Address(const Path& libraryFolder) {
        const auto library = Uuid::derivedFrom(std::filesystem::weakly_canonical(libraryFolder).native());
        // The first byte stays 0, which makes the name abstract.
        fmt::format_to(name.sun_path + 1, "ai.zuro.orvane/{}/{}", geteuid(), library);
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&name); }

    sockaddr_un name{.sun_family = AF_UNIX};
};

FileDescriptor makeSocket(int flags = 0) {
    FileDescriptor made(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | flags, 0));
    if (!made)
        throwErrno("socket");
    return made;
}

bool isSameUser(const FileDescriptor& peer) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == geteuid();
}

// False when the other instance went away without answering.
bool handOver(const Address& address, const std::string& link) {
    const FileDescriptor peer = makeSocket();
    const timeval patience{.tv_sec = 10};
    for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO})
        setsockopt(peer.get(), SOL_SOCKET, option, &patience, sizeof patience);
    if (::connect(peer.get(), address.get(), sizeof address.name) != 0)
        return false;
    if (!isSameUser(peer))
        throw std::system_error(EACCES, std::generic_category(), "another user holds the instance socket");
    const std::string message = (std::string(greeting) + link).substr(0, longestMessage);
    if (send(peer.get(), message.data(), message.size(), MSG_NOSIGNAL) < 0)
        return false;
    char answer = 0;
    const auto received = recv(peer.get(), &answer, 1, 0);
    return received > 0 || (received < 0 && errno == EAGAIN); // One that is slow still reads the message later.
}

} // namespace

std::unique_ptr<SingleInstance> SingleInstance::claimOrHandOver(const Path& libraryFolder, const std::string& link) {
    constexpr int attempts = 50;
    const Address address(libraryFolder);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        FileDescriptor own = makeSocket(SOCK_NONBLOCK);
        if (bind(own.get(), address.get(), sizeof address.name) == 0 && ::listen(own.get(), SOMAXCONN) == 0)
            return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(own)));
        if (errno != EADDRINUSE)
            throwErrno("bind");
        if (handOver(address, link))
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // The other is just starting or ending.
    }
    throw std::system_error(EADDRINUSE, std::generic_category(), "the running instance does not answer");
}

void SingleInstance::listen(std::function<void(std::string)> activate) {
    activate_ = std::move(activate);
    connect(new QSocketNotifier(socket_.get(), QSocketNotifier::Read, this), &QSocketNotifier::activated, this,
            &SingleInstance::acceptLaunch);
}

void SingleInstance::acceptLaunch() {
    const auto peer =
        std::make_shared<FileDescriptor>(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!*peer || !isSameUser(*peer))
        return;
    auto* readable = new QSocketNotifier(peer->get(), QSocketNotifier::Read, this);
    connect(readable, &QSocketNotifier::activated, this, [this, peer, readable] {
        readable->setEnabled(false);
        readable->deleteLater();
        std::string message(longestMessage, '\0');
        message.resize(std::size_t(std::max<ssize_t>(0, recv(peer->get(), message.data(), message.size(), 0))));
        if (!message.starts_with(greeting))
            return;
        activate_(message.substr(greeting.size()));
        send(peer->get(), greeting.data(), 1, MSG_NOSIGNAL);
    });
}

} // namespace orvane
