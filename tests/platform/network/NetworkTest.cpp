/*
 * Runs HttpClient and WebSocket against a LoopbackServer, whose handler decides what each
 * connection gets and which records the requests that reach it. The URLs name an example host,
 * while the route leads the connection to the loopback address and names the certificate file to
 * trust. Limits are tested by pairing 1ms with 1h, so that only one of them can end the exchange,
 * or by moving a ManualClock. The last test has child processes connect to a LocalListener as this
 * user and as another.
 */
#include "base/Worker.h"
#include "platform/files/Files.h"
#include "platform/network/LocalSocket.h"
#include "platform/network/WebSocket.h"
#include "support/base/ManualClock.h"
#include "support/base/Testing.h"
#include "support/platform/LoopbackServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace orvane::test {
namespace {

struct Network : testing::Test {
    LoopbackServer server;
    // Built from the running server's route, so server has to be declared first.
    HttpClient client{server.route()};
    const std::string url = "https://api.example.com/v1/thing?x=1";
    const WebSocketRequest opening{
        .host = "api.example.com", .path = "/ws", .headers = {{"Authorization", "Bearer k"}}};
};

TEST_F(Network, SendsAFileOverTlsAndReadsTheAnswer) {
    server.setHandler([](Peer& peer) { peer.respond(201, "made", {{"X-Id", "7"}}); });
    const TemporaryFolder folder;
    // A body of 3 MiB, so that sending it takes many reads of the file.
    const std::string content(3 << 20, 'a');
    replaceFile(folder / "body", content);
    const auto file = FileDescriptor::open(folder / "body", O_RDONLY);

    const auto response = client.send({.method = "PUT", .url = url, .headers = {{"X-Key", "k"}}, .bodyFile = &file});
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "made");
    // The server sent X-Id; header names are looked up without regard to case.
    EXPECT_EQ(response.header("x-id"), "7");
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method + " " + seen.header("Host") + seen.target, "PUT api.example.com/v1/thing?x=1");
    // The joined text equals "k" only if Expect and Content-Type are empty, so the client must not
    // add either of them by itself.
    EXPECT_EQ(seen.header("X-Key") + seen.header("Expect") + seen.header("Content-Type"), "k");
    EXPECT_TRUE(seen.body == content);
}

TEST_F(Network, NeverFollowsARedirectOrResends) {
    server.setHandler([](Peer& peer) { peer.respond(307, "", {{"Location", "/elsewhere"}}); });
    EXPECT_EQ(client.send({.method = "POST", .url = url, .body = "x"}).status, 307);
    // This handler returns without answering, which loses the connection after the request went
    // out. Sending it again could carry out a POST twice, so the server must have seen two
    // requests in all: one for the redirect and one for this.
    server.setHandler([](Peer&) {});
    EXPECT_ERROR(NetworkError::connectionLost, client.send({.method = "POST", .url = url, .body = "x"}));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Network, NamesWhatIsWrongWithAnAnswer) {
    // The first answer has 101 bytes against a limit of 100 and announces no length, so the excess
    // shows only while reading. The second promises 9 bytes and ends after 5.
    const std::pair<std::string, NetworkError> cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n" + std::string(101, 'x'), NetworkError::responseTooLarge},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", NetworkError::connectionLost},
        {"not a protocol at all\r\n\r\n", NetworkError::badResponse},
    };
    for (const auto& [answer, error] : cases) {
        server.setHandler([&](Peer& peer) { peer.writeRaw(answer); });
        EXPECT_ERROR(error, client.send({.url = url, .responseLimit = 100}));
    }
    server.setHandler(&Peer::stall);
    EXPECT_ERROR(NetworkError::timedOut, client.send({.url = url, .idleTimeout = 1ms}));
    // With a whole limit, the silence that counts is one in the middle of the request or of the reply.
    server.setHandler([](Peer& peer) {
        // Four of the nine promised bytes arrive and then nothing more, so the silence falls in
        // the middle of the reply.
        peer.writeRaw("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhalf");
        peer.stall();
    });
    EXPECT_ERROR(NetworkError::timedOut, client.send({.url = url, .idleTimeout = 1ms, .totalTimeout = 1h}));
    // A server that takes the connection and says nothing is silent before any request went out.
    const FileDescriptor mute(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Port 0 lets the kernel choose a free port, which getsockname reads back below.
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(mute.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    // Nothing ever accepts here. The kernel completes the TCP connection on its own, so the client
    // gets connected but its TLS greeting stays unanswered.
    ASSERT_EQ(listen(mute.get(), 1), 0);
    ASSERT_EQ(getsockname(mute.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const HttpClient silent(NetworkRoute{fmt::format("127.0.0.1:{}", ntohs(address.sin_port)), server.route().caFile});
    // Each limit is 1ms in one request and 1h in the other, so each has to end the connecting by
    // itself.
    for (const HttpRequest& request : {HttpRequest{.url = url, .idleTimeout = 1ms, .totalTimeout = 1h},
                                       HttpRequest{.url = url, .idleTimeout = 1h, .totalTimeout = 1ms}}) {
        const auto connecting = outcomeOf([&] { return silent.send(request); });
        ASSERT_FALSE(connecting);
        EXPECT_TRUE(isError(exceptionOf(connecting.error()), NetworkError::timedOut));
        // Marks a failure before any request was sent, unlike a silence after sending, for which
        // NetworkWait expects no such mark.
        EXPECT_EQ(linkBreakOf(exceptionOf(connecting.error())), LinkBreak::unanswered);
    }
    // The line break in the value would begin a header of its own, C, if it were sent as it
    // stands.
    EXPECT_ERROR(NetworkError::invalidRequest, client.send({.url = url, .headers = {{"A", "b\r\nC: d"}}}));
    EXPECT_ERROR(NetworkError::invalidRequest, client.send({.url = "file:///etc/passwd"}));
}

// Only a model may think before it answers for longer than a silence lasts: any other server that has the whole
// request and says nothing is given up on after the idle limit, also where the whole exchange may last longer.
TEST(NetworkWait, OnlyAModelMayStaySilentBeforeItsReplyForLongerThanTheIdleLimit) {
    LoopbackServer server;
    const auto clock = std::make_shared<ManualClock>();
    const HttpClient client(server.route(), clock);
    // Sends one request, holds back the reply while the clock moves on by wait, then lets the
    // server answer and gives the outcome: the body, or the error if the client gave up first.
    const auto sendAfter = [&](Duration wait, bool repliesWhenDone) {
        // Shared with the handler, which runs on the server's side and may still be using it when
        // this call returns.
        const auto answering = std::make_shared<std::atomic<bool>>(false);
        server.setHandler([answering](Peer& peer) {
            answering->wait(false);
            peer.respond(200, "late");
        });
        // Counted before sending, since the server keeps the requests of earlier calls. Only a
        // larger number shows that this one has arrived, and the clock must not move before that.
        const auto requests = server.requests().size();
        const HttpRequest request{.url = "https://api.example.com/models",
                                  .idleTimeout = 30s,
                                  .totalTimeout = 120s,
                                  .repliesWhenDone = repliesWhenDone};
        // The request runs on a thread of its own, so that this one is free to move the clock.
        const auto sent =
            spawn(makeSerialExecutor("test"),
                  runOnOwnThread([&client, request](std::stop_token stop) { return client.send(request, stop).body; }));
        EXPECT_TRUE(waitUntil([&] { return server.requests().size() > requests; }));
        const auto seen = clock->readings();
        clock->advance(wait);
        // Waits until the client has had a chance to notice the new time. One further reading is
        // not enough, as it may have been taken just before the clock moved. A client that gives
        // up reads no more, so the end of the job counts too.
        EXPECT_TRUE(waitUntil([&] { return clock->readings() >= seen + 2 || !sent.isRunning(); }));
        *answering = true;
        // Has to come before await: a client that is still waiting gets its reply only once the
        // handler wakes.
        answering->notify_all();
        return outcomeOf([&] { return await(sent); });
    };
    // 90s is past the idle limit of 30s but within the whole limit of 120s. Without
    // repliesWhenDone the idle limit decides: 31s fails and 29s passes.
    EXPECT_EQ(sendAfter(90s, true), "late");
    const auto silent = sendAfter(31s, false);
    ASSERT_FALSE(silent);
    EXPECT_TRUE(isError(exceptionOf(silent.error()), NetworkError::timedOut));
    EXPECT_EQ(linkBreakOf(exceptionOf(silent.error())), std::nullopt) << "a silence once the request went out";
    EXPECT_EQ(sendAfter(29s, false), "late");
}

TEST_F(Network, RefusesAnUntrustedOrMisnamedServerBeforeSendingAnything) {
    // Only the address is taken over, not the certificate file, so the server's certificate has no
    // trusted issuer here.
    const NetworkRoute untrusting{server.route().connectTo};
    EXPECT_ERROR(NetworkError::secureConnectionFailed, HttpClient(untrusting).send({.url = url}));
    EXPECT_ERROR(NetworkError::secureConnectionFailed, WebSocket(opening, untrusting).receive().get());
    // The route used from here on includes the certificate file, so it is the name that must cause
    // the refusal.
    server.impersonate("other.example.com");
    EXPECT_ERROR(NetworkError::secureConnectionFailed, client.send({.url = url}));
    EXPECT_ERROR(NetworkError::secureConnectionFailed, WebSocket(opening, server.route()).receive().get());
    // None of the four attempts may have let a request through, since its headers could carry a
    // key.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Network, CancellingAbortsAStalledExchange) {
    server.setHandler(&Peer::stall);
    const auto job =
        spawn(makeSerialExecutor("test"),
              runOnOwnThread([&](std::stop_token stop) { return client.send({.url = url, .idleTimeout = 1h}, stop); }));
    // Cancelling waits for the request to arrive, so that it meets a running exchange and not a
    // job that has yet to start.
    ASSERT_TRUE(waitUntil([&] { return !server.requests().empty(); }));
    job.cancel();
    EXPECT_THROW(await(job), Cancelled);
    // The idle limit is an hour, so the connection can be gone this soon only because of the
    // cancelling.
    EXPECT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
}

TEST_F(Network, AWebSocketSendsInOrderWhileItReceives) {
    server.setHandler([](Peer& peer) {
        peer.acceptWebSocket();
        while (const auto message = peer.receiveMessage())
            peer.sendText((message->isText ? "text " : "binary ") + message->payload);
    });
    WebSocket socket(opening, server.route());
    // Asked for before anything is sent, so this receive is already waiting while the two messages
    // go out.
    const auto first = socket.receive();
    socket.send(WebSocket::Kind::text, "one");
    socket.send(WebSocket::Kind::binary, "two").get();
    EXPECT_EQ(first.get(), "text one");
    EXPECT_EQ(socket.receive().get(), "binary two");
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer k");

    const auto pending = socket.receive();
    // Closing must end a receive that is still waiting; otherwise pending.get() would block for
    // good.
    socket.close();
    EXPECT_THROW(pending.get(), Cancelled);
    EXPECT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
}

TEST_F(Network, AWebSocketReportsARefusalAnOversizedMessageAndSilence) {
    server.setHandler([](Peer& peer) { peer.respond(429, "{}"); });
    const auto refusal = outcomeOf([&] { return WebSocket(opening, server.route()).receive().get(); });
    EXPECT_STREQ(exceptionOf(refusal.error()).what(), "NetworkError.upgradeRefused(429)");

    server.setHandler([&](Peer& peer) {
        peer.acceptWebSocket();
        // One character more than the limit allows.
        peer.sendText(std::string(opening.messageLimit + 1, 'x'));
        // Keeps the handler, and with it the connection, from ending right after the message, so
        // that the client meets the size and not a lost connection.
        peer.receiveMessage();
    });
    EXPECT_ERROR(NetworkError::responseTooLarge, WebSocket(opening, server.route()).receive().get());

    server.setHandler(&Peer::stall);
    auto impatient = opening;
    impatient.openingTimeout = 1ms;
    EXPECT_ERROR(NetworkError::timedOut, WebSocket(impatient, server.route()).receive().get());
}

// What a process of `user` reads from the socket `name` in `folder`, in a child, so that this process keeps its own
// user. The child starts in the folder, which the folders above it may hide from that user.
std::string readAs(uid_t user, const Path& folder, const char* name) {
    int pipe[2];
    EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The group is changed before the user, because a process that has given up the superuser
        // may no longer change its group. Each step that fails ends the child with its own exit
        // code: 2 here, 3 for connecting and 4 for passing the bytes on.
        if (chdir(folder.c_str()) != 0 ||
            (user != geteuid() && (setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0)))
            _exit(2);
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{.sun_family = AF_UNIX};
        // The name is relative to the folder entered above, which keeps it short enough for
        // sun_path. The structure starts zeroed and the last byte is left alone, so the name is
        // always terminated.
        std::strncpy(address.sun_path, name, sizeof address.sun_path - 1);
        if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            _exit(3);
        char bytes[64];
        // A listener that closes without sending gives 0 bytes. That still counts as success, and
        // the caller receives an empty string.
        const ssize_t count = read(socket, bytes, sizeof bytes);
        _exit(count >= 0 && write(pipe[1], bytes, count) == count ? 0 : 4);
    }
    // Without this the loop below would never end: read reports the end of the pipe only once
    // every writing end is closed, the parent's own included.
    close(pipe[1]);
    std::string received;
    char bytes[64];
    for (ssize_t count; (count = read(pipe[0], bytes, sizeof bytes)) > 0;)
        received.append(bytes, count);
    close(pipe[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return received;
}

TEST(LocalListener, ServesOnlyPeersThatRunAsThisUser) {
    const TemporaryFolder folder;
    // Atomic because the listener may call the handler on another thread, and declared before the
    // listener that refers to it.
    std::atomic<int> served = 0;
    const LocalListener listener(FileDescriptor::open(folder.path(), O_RDONLY | O_DIRECTORY), "socket",
                                 [&](const LocalSocket& peer) {
                                     ++served;
                                     peer.sendAtOnce("hello");
                                 });
    EXPECT_EQ(readAs(geteuid(), folder.path(), "socket"), "hello");
    // Only a superuser can be someone else; the folder and the socket are opened to all, so that only the check stops
    // it.
    if (geteuid() == 0) {
        std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
        std::filesystem::permissions(folder / "socket", std::filesystem::perms::all);
        // Empty but without a failed exit code: the other user could connect and was then dropped
        // without a greeting.
        EXPECT_EQ(readAs(65534, folder.path(), "socket"), "");
        EXPECT_EQ(readAs(geteuid(), folder.path(), "socket"), "hello");
        // Only the two connections of this user reached the handler, so the other one was turned
        // away before it.
        EXPECT_EQ(served, 2);
    }
}

} // namespace
} // namespace orvane::test
