/*
 * Connects, serves and reads UNIX-domain stream sockets named relative to an open folder. Client
 * and listener both go through attach, which builds the address from the folder's descriptor. A
 * LocalListener takes its lock, clears a leftover socket, binds, listens and only then starts the
 * thread that accepts peers; each peer of the same user is handed on as a LocalSocket.
 */
#include "platform/network/LocalSocket.h"

#include "base/Error.h"
#include "base/Log.h"
#include "platform/files/Files.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <system_error>

namespace orvane {

namespace {

constexpr int backlog = 4;

[[noreturn]] void fail(int error, const char* operation) {
    throw std::system_error(error, std::generic_category(), operation);
}

FileDescriptor newSocket() {
    FileDescriptor created(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!created)
        throwErrno("socket");
    return created;
}

// Binds or connects.
void attach(decltype(&::connect) call, const FileDescriptor& socket, const FileDescriptor& folder,
            const std::string& name) {
    // The rest of the structure is zeroed, which ends the path copied in below.
    sockaddr_un address{.sun_family = AF_UNIX};
    const auto path = fmt::format("/proc/self/fd/{}/{}", folder.get(), name);
    // An equal size is refused too, as it would leave no room for the final NUL.
    if (path.size() >= sizeof address.sun_path)
        fail(ENAMETOOLONG, "socket");
    path.copy(address.sun_path, path.size());
    if (call(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throwErrno("socket");
}

// The kernel records these credentials; the peer does not send them.
std::optional<ucred> peerOf(const FileDescriptor& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? std::optional(peer) : std::nullopt;
}

} // namespace

LocalSocket LocalSocket::connect(const FileDescriptor& folder, const std::string& name, Duration timeout) {
    auto socket = newSocket();
    // Connecting waits while the listener's backlog is full, and obeys the limit for sending.
    const timeval limit{.tv_sec = timeout / 1s, .tv_usec = timeout % 1s / 1us};
    // Has to precede the connecting, which it limits. A timeout of 1500ms is 1 s and 500000 µs;
    // the kernel takes zero as no limit.
    if (setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        throwErrno("setsockopt");
    attach(::connect, socket, folder, name);
    return LocalSocket(std::move(socket));
}

bool LocalSocket::peerIsThisUser() const {
    const auto peer = peerOf(socket_);
    return peer && peer->uid == geteuid();
}

// Compares the files themselves and not their paths, so a link to the same file matches. An error
// gives false.
bool LocalSocket::peerRuns(const Path& program) const {
    const auto peer = peerOf(socket_);
    std::error_code unreadable;
    return peer && std::filesystem::equivalent(fmt::format("/proc/{}/exe", peer->pid), program, unreadable);
}

// The buffer is enlarged first so that the message can fit whole. Whether that worked shows in the
// count sent. After false, part of the message may already be on its way, so repeating it on this
// connection could garble the stream.
bool LocalSocket::sendAtOnce(std::string_view bytes) const {
    constexpr int bufferSize = 196'608;
    setsockopt(socket_.get(), SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    return send(socket_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) == std::ssize(bytes);
}

std::string LocalSocket::receiveAll(std::size_t limit, Duration timeout) const {
    // One deadline for everything, so a peer that trickles bytes cannot extend it.
    const auto deadline = systemClock()->now() + timeout;
    std::string received;
    std::array<char, 8192> piece;
    // Exactly `limit` bytes still pass, since the loop goes on to look for the end. One more byte
    // leaves it and fails.
    while (received.size() <= limit) {
        const auto left = (deadline - systemClock()->now()) / 1ms;
        if (left <= 0)
            fail(ETIMEDOUT, "receive");
        pollfd readable{.fd = socket_.get(), .events = POLLIN};
        // A poll that timed out or was interrupted goes round again, where the time left is worked
        // out anew.
        if (poll(&readable, 1, static_cast<int>(left)) <= 0)
            continue;
        const auto count = socket_.readSome(piece);
        if (count == 0)
            return received;
        received.append(piece.data(), count);
    }
    fail(EMSGSIZE, "receive");
}

LocalListener::LocalListener(const FileDescriptor& folder, std::string name,
                             std::function<void(LocalSocket)> onConnection)
    : folder_(folder.duplicate()),
      name_(std::move(name)),
      lock_(folder_.openAt(name_ + ".lock", O_RDWR | O_CREAT | O_NOFOLLOW)),
      socket_(newSocket()) {
    // Must come before the look at the old socket: holding the lock shows that no other listener
    // is using it, so it can be removed.
    if (!lock_.tryLock())
        fail(EADDRINUSE, "listen");
    if (const auto stale = statusAt(folder_, name_); stale && S_ISSOCK(stale->st_mode))
        removeFileAt(folder_, name_);
    else if (stale)
        fail(EEXIST, "listen");
    fchmod(socket_.get(), privateFileMode); // The file that bind creates takes this mode.
    attach(bind, socket_, folder_, name_);
    if (listen(socket_.get(), backlog) != 0)
        throwErrno("listen");
    thread_ = std::jthread([this, handle = std::move(onConnection)](std::stop_token stop) { serve(stop, handle); });
}

// The name is removed while the lock is still held, so it cannot be a successor's. The stop is
// requested before shutdown() wakes accept4, so the loop finds it set. thread_ is the last member
// and is joined first, while the descriptors are still open.
LocalListener::~LocalListener() {
    unlinkat(folder_.get(), name_.c_str(), 0);
    thread_.request_stop();
    shutdown(socket_.get(), SHUT_RDWR);
}

void LocalListener::serve(const std::stop_token& stop, const std::function<void(LocalSocket)>& onConnection) const {
    while (!stop.stop_requested()) {
        FileDescriptor accepted(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // The waiting connection stays queued, so accept4 would fail again at once and the loop
        // would spin.
        if (!accepted && isOneOf(errno, EMFILE, ENFILE, ENOMEM))
            std::this_thread::sleep_for(100ms);
        // A failed accept ends here too, as no credentials can be read from an empty descriptor.
        // The callback runs on this thread: peers are served one after another, and the destructor
        // waits for a call in progress.
        if (LocalSocket peer(std::move(accepted)); peer.peerIsThisUser())
            bestEffort("socket", [&] { onConnection(std::move(peer)); });
    }
}

} // namespace orvane
