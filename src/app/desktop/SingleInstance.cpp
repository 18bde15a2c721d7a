/*
 * Decides by binding a socket name which process owns a library, and passes a later launch's link
 * to that owner. claimOrHandOver() tries to bind; when the name is taken, handOver() connects,
 * sends one packet and judges the reply. In the owner, listen() starts watching the socket, and
 * acceptLaunch() reads each launch's packet, activates and replies. Both sides check that the peer
 * runs as the same user.
 */
#include "app/desktop/SingleInstance.h"

#include "base/Error.h"
#include "base/Uuid.h"
#include "base/Worker.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

namespace orvane {
namespace {

// A launch sends `launch`, its version, a line break and its link as one packet, and gets the running version back.
// Builds before versions were handed over send `open` and the link, and get its first byte back; they refuse a
// `launch` by closing without an answer.
constexpr std::string_view launchGreeting = "launch ";
constexpr std::string_view linkGreeting = "open ";
constexpr std::size_t longestMessage = 8192;
constexpr std::size_t longestVersion = 256;

// The user and the library are both part of the name, so other users and other libraries do not
// collide. Binding and connecting both pass the full size of `name`; in an abstract name the
// trailing zeros count, so the two sizes must agree.
struct Address {
    // `libraryFolder` is canonical.
    explicit Address(const Path& libraryFolder) {
        const auto library = Uuid::derivedFrom(libraryFolder.native());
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
    // If the credentials cannot be read, the peer counts as another user.
    return getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == geteuid();
}

void reply(const FileDescriptor& peer, std::string_view message) {
    // Without MSG_NOSIGNAL, a launch that has already gone would end this process with SIGPIPE.
    send(peer.get(), message.data(), message.size(), MSG_NOSIGNAL);
}

enum class Reply { took, otherVersion, refused, gone, unanswered };

struct Answer {
    Reply reply;
    std::string version;
};

Answer handOver(const Address& address, const std::string& link, std::string_view version) {
    const FileDescriptor peer = makeSocket();
    // Applies to each send and receive; without it a running instance that hangs would hang this
    // launch too.
    const timeval patience{.tv_sec = 10};
    for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO})
        setsockopt(peer.get(), SOL_SOCKET, option, &patience, sizeof patience);
    if (::connect(peer.get(), address.get(), sizeof address.name) != 0)
        return {Reply::gone, {}};
    if (!isSameUser(peer))
        throw std::system_error(EACCES, std::generic_category(), "another user holds the instance socket");
    // Version "2.1" and link "x" make "launch 2.1", a line break and "x". What exceeds 8192 bytes
    // is cut off, since the receiver reads one packet into a buffer of that size.
    const std::string message = fmt::format("{}{}\n{}", launchGreeting, version, link).substr(0, longestMessage);
    if (send(peer.get(), message.data(), message.size(), MSG_NOSIGNAL) < 0)
        return {Reply::gone, {}};
    std::string running(longestVersion, '\0');
    const auto received = recv(peer.get(), running.data(), running.size(), 0);
    if (received > 0) {
        running.resize(std::size_t(received));
        return {running == version ? Reply::took : Reply::otherVersion, running};
    }
    // Zero bytes means that the other side closed without an answer.
    if (received == 0)
        return {Reply::refused, {}};
    // One that is slow may still read the message later.
    return {errno == EAGAIN ? Reply::unanswered : Reply::gone, {}};
}

} // namespace

SingleInstance::Claim SingleInstance::claimOrHandOver(const Path& libraryFolder, const std::string& link,
                                                      std::string_view version) {
    constexpr int attempts = 50;
    // The folder may lie on a mount whose server is gone, where a lookup never returns.
    const auto canonical =
        callWithin(folderPatience, [libraryFolder] { return std::filesystem::weakly_canonical(libraryFolder); });
    if (!canonical)
        return {.unanswered = Claim::Unanswered::libraryFolder};
    const Address address(*canonical);
    bool refused = false;
    // Each round tries to bind first, so a launch takes over once the old instance has gone, and
    // of several launches at once only one succeeds. The pauses of 50 rounds add up to about one
    // second.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        FileDescriptor own = makeSocket(SOCK_NONBLOCK);
        if (bind(own.get(), address.get(), sizeof address.name) == 0 && ::listen(own.get(), SOMAXCONN) == 0)
            return {.instance = std::unique_ptr<SingleInstance>(new SingleInstance(std::move(own), version))};
        if (errno != EADDRINUSE)
            throwErrno("bind");
        const Answer answer = handOver(address, link, version);
        if (answer.reply == Reply::took)
            return {};
        if (answer.reply == Reply::otherVersion)
            return {.otherVersion = answer.version};
        if (answer.reply == Reply::unanswered)
            return {.unanswered = Claim::Unanswered::runningInstance};
        // Only the last round counts: a refusal followed by `gone` comes from an instance that is
        // ending, not from one that stays.
        refused = answer.reply == Reply::refused;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // The other is just starting or ending.
    }
    // One that stays and keeps closing on the launch without an answer reads only the old greeting.
    if (refused)
        return {.otherVersion = std::string()};
    throw std::system_error(EADDRINUSE, std::generic_category(), "the running instance does not answer");
}

void SingleInstance::listen(std::function<void(std::string)> activate) {
    // Set before the notifier exists, since acceptLaunch() calls it. The socket has been listening
    // since the claim, so earlier launches wait in its queue and are taken up now.
    activate_ = std::move(activate);
    connect(new QSocketNotifier(socket_.get(), QSocketNotifier::Read, this), &QSocketNotifier::activated, this,
            &SingleInstance::acceptLaunch);
}

void SingleInstance::acceptLaunch() {
    const auto peer =
        std::make_shared<FileDescriptor>(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!*peer || !isSameUser(*peer))
        return;
    // The handler shares ownership of `peer`, which closes when the notifier and its connection
    // are deleted. A launch left without a reply then receives zero bytes.
    auto* readable = new QSocketNotifier(peer->get(), QSocketNotifier::Read, this);
    connect(readable, &QSocketNotifier::activated, this, [this, peer, readable] {
        // Deletion waits for the event loop, and until then the notifier could fire again for the
        // same peer.
        readable->setEnabled(false);
        readable->deleteLater();
        std::string message(longestMessage, '\0');
        // A failed read gives an empty message, which matches neither greeting and is dropped
        // without a reply.
        message.resize(std::size_t(std::max<ssize_t>(0, recv(peer->get(), message.data(), message.size(), 0))));
        if (message.starts_with(linkGreeting)) {
            activate_(message.substr(linkGreeting.size()));
            reply(*peer, linkGreeting.substr(0, 1));
        } else if (message.starts_with(launchGreeting)) {
            const std::string_view launch = std::string_view(message).substr(launchGreeting.size());
            const auto end = launch.find('\n');
            if (end == std::string_view::npos)
                return;
            // For "2.1", a line break and "x", the break is at 3 and the link starts at 4. The
            // version is sent back either way, and the launch compares it to tell whether its link
            // was taken. The reply follows activation, so a slow `activate_` keeps the launch
            // waiting.
            if (launch.substr(0, end) == version_)
                activate_(std::string(launch.substr(end + 1)));
            reply(*peer, version_);
        }
    });
}

std::string libraryUnansweredMessage(const Path& libraryFolder) {
    return fmt::format(
        "Orvane 无法打开资料库：“{}”没有响应，它所在的磁盘或网络位置可能已断开。请在它恢复后再打开 Orvane。",
        libraryFolder.native());
}

std::string otherVersionRunningMessage(std::string_view running, std::string_view ours) {
    // Empty stands for an instance that refused the launch greeting and so never told its version.
    const std::string which = running.empty() ? "较早版本的 Orvane" : fmt::format("Orvane {}", running);
    return fmt::format("{} 仍在运行并使用此资料库。请先退出它，再打开此版本（{}）。", which, ours);
}

} // namespace orvane
