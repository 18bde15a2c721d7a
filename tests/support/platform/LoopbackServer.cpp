/*
 * Serves HTTP, HTTPS and WebSocket on one loopback port chosen by the system. A listener thread
 * accepts connections and gives each its own thread, which reads one request, records it and runs
 * the handler on it. The handler, the requests and the open descriptors are shared between these
 * threads and the test under one mutex. The destructor stops the listener first and then the
 * connections, so that none can appear while it waits for them.
 */
#include "support/platform/LoopbackServer.h"

#include "platform/files/Files.h"
#include "support/platform/TestAuthorityPrivate.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace orvane::test {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Tcp = asio::ip::tcp;
using ErrorCode = beast::error_code;

// A socket that speaks TLS when the client does.
class Wire {
public:
    using executor_type = Tcp::socket::executor_type;

    Wire(Tcp::socket socket, asio::ssl::context& tls) : stream_(std::move(socket), tls) {}

    // Waits for the client's first byte and only peeks at it, so that the handshake or the HTTP
    // parser still finds it. A TLS client begins with 0x16, a plain request with a letter such as
    // G (0x47). A client that closes without sending anything gives an error, and so false.
    bool open() {
        constexpr char tlsHandshake = 0x16;
        char first = 0;
        ErrorCode error;
        socket().set_option(Tcp::no_delay(true), error);
        socket().receive(asio::buffer(&first, 1), Tcp::socket::message_peek, error);
        secure = first == tlsHandshake;
        if (secure)
            stream_.handshake(asio::ssl::stream_base::server, error);
        return !error;
    }

    Tcp::socket& socket() { return stream_.next_layer(); }
    executor_type get_executor() { return socket().get_executor(); }

    // The error argument is optional, so one template serves both forms of the call that Beast and
    // Asio use: with an error code, or throwing.
    template <class Buffers, class... Error>
    std::size_t read_some(const Buffers& buffers, Error&... error) {
        return secure ? stream_.read_some(buffers, error...) : socket().read_some(buffers, error...);
    }
    template <class Buffers, class... Error>
    std::size_t write_some(const Buffers& buffers, Error&... error) {
        return secure ? stream_.write_some(buffers, error...) : socket().write_some(buffers, error...);
    }

    // Beast finds this by the type of its argument when it ends a WebSocket. It shuts the TCP
    // connection down without a TLS goodbye.
    friend void teardown(beast::role_type, Wire& wire, ErrorCode& error) {
        wire.socket().shutdown(Tcp::socket::shutdown_both, error);
    }

    bool secure = false;

private:
    asio::ssl::stream<Tcp::socket> stream_;
};

class Connection final : public Peer {
public:
    Connection(Tcp::socket socket, asio::ssl::context& tls) : wire_(std::move(socket), tls) {}

    bool readRequest() {
        if (!wire_.open())
            return false;
        beast::flat_buffer buffer;
        // One GiB, in place of Beast's much smaller default, which would reject large uploads.
        parser_.body_limit(1u << 30);
        beast::http::read(wire_, buffer, parser_, error_);
        auto& message = parser_.get();
        // The body is moved out, but the headers are copied: acceptWebSocket() still needs them in
        // the parser's message.
        request_ = {std::string(message.method_string()),
                    std::string(message.target()),
                    {},
                    std::move(message.body()),
                    wire_.secure};
        for (const auto& header : message)
            request_.headers.emplace_back(header.name_string(), header.value());
        return !error_;
    }

    const ReceivedRequest& request() const override { return request_; }

    // The body's length is worked out here, so a handler must not pass a Content-Length of its
    // own. Status 200 with the body "{}" sends "HTTP/1.1 200 Status" and a length of 2. JSON is
    // the type unless the handler names another.
    void respond(int status, std::string_view body, const HttpHeaders& headers) override {
        auto head = fmt::format("HTTP/1.1 {} Status\r\nContent-Length: {}\r\n", status, body.size());
        if (!HttpResponse{.headers = headers}.header("Content-Type"))
            head += "Content-Type: application/json\r\n";
        for (const auto& [name, value] : headers)
            head += fmt::format("{}: {}\r\n", name, value);
        writeRaw(head.append("\r\n").append(body));
    }

    void writeRaw(std::string_view bytes) override { asio::write(wire_, asio::buffer(bytes), error_); }

    // Answers nothing and discards what comes in, until the client closes or the server's
    // destructor shuts the connection down.
    void stall() override {
        std::array<char, 4096> discarded;
        while (!error_)
            wire_.read_some(asio::buffer(discarded), error_);
    }

    // The upgrade request has been read already, so it is handed over instead of being read from
    // the wire again.
    void acceptWebSocket() override { socket_.accept(parser_.get(), error_); }

    // Empty once the connection has failed or the client has closed it; later calls then return at
    // once.
    std::optional<ReceivedMessage> receiveMessage() override {
        beast::flat_buffer buffer;
        if (!error_)
            socket_.read(buffer, error_);
        if (error_)
            return std::nullopt;
        return ReceivedMessage{socket_.got_text(), beast::buffers_to_string(buffer.data())};
    }

    void sendText(std::string_view payload) override {
        if (!error_)
            socket_.write(asio::buffer(payload), error_);
    }

private:
    Wire wire_;
    // Refers to wire_, so it must be declared after it. The false leaves out support for
    // compressed messages.
    beast::websocket::stream<Wire&, false> socket_{wire_};
    beast::http::request_parser<beast::http::string_body> parser_;
    ReceivedRequest request_;
    ErrorCode error_;
};

} // namespace

std::string ReceivedRequest::header(std::string_view name) const {
    return HttpResponse{.headers = headers}.header(name).value_or("");
}

struct LoopbackServer::State {
    void acceptConnections() {
        while (true) {
            // Closed on exec from the start: a child process that inherited the connection would
            // keep it open after the server closes its end.
            const int accepted = accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
            // Linux gives EINVAL once the destructor has shut the listening socket down, which
            // ends the loop. After other errors it accepts again.
            if (accepted < 0 && errno == EINVAL)
                return;
            if (accepted < 0)
                continue;
            const std::scoped_lock lock(mutex);
            // Noted before its thread starts, so that the thread finds it there to erase.
            open.insert(accepted);
            connections.emplace_back([this, accepted] { serve(accepted); });
        }
    }

    void serve(int descriptor) {
        Connection connection(Tcp::socket(io, Tcp::v4(), descriptor), tls);
        try {
            if (connection.readRequest())
                record(connection.request())(connection);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the server's handler threw: " << error.what();
        }
        // The lock is declared after the connection and so goes first: the descriptor leaves
        // `open` before it is closed. The destructor therefore cannot shut down a number that the
        // system has given to something else.
        const std::scoped_lock lock(mutex);
        open.erase(descriptor);
    }

    // Returns a copy of the handler, which then runs without the lock. It may take long, or call
    // requests() or setHandler(), without blocking the others.
    Handler record(const ReceivedRequest& request) {
        const std::scoped_lock lock(mutex);
        requests.push_back(request);
        return handler ? handler : [](Peer& peer) { peer.respond(404); };
    }

    static int chooseCertificate(SSL* connection, void* context) {
        auto& self = *static_cast<State*>(context);
        const char* asked = SSL_get_servername(connection, TLSEXT_NAMETYPE_host_name);
        const std::scoped_lock lock(self.mutex);
        self.authority.certify(connection, self.impersonated.value_or(asked ? asked : "127.0.0.1"));
        return 1;
    }

    const TemporaryFolder folder;
    const TestAuthority authority;
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    Tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
    const int port = acceptor.local_endpoint().port();

    mutable std::mutex mutex;
    Handler handler;
    std::optional<std::string> impersonated;
    std::vector<ReceivedRequest> requests;
    std::set<int> open;
    // Ended threads stay here until the destructor, so connectionCount() counts all connections
    // accepted so far, while `open` holds those still being served.
    std::vector<std::jthread> connections;
    std::thread listener;
};

LoopbackServer::LoopbackServer(Handler handler) : state_(std::make_unique<State>()) {
    state_->handler = std::move(handler);
    fcntl(state_->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
    FileDescriptor::open(*route().caFile, O_WRONLY | O_CREAT).write(state_->authority.certificatePem());
    SSL_CTX_set_cert_cb(state_->tls.native_handle(), State::chooseCertificate, state_.get());
    // Started last, when the handler, the authority's file and the certificate callback are in
    // place. The raw pointer holds because the destructor joins the thread before the state goes.
    state_->listener = std::thread([state = state_.get()] { state->acceptConnections(); });
}

LoopbackServer::~LoopbackServer() {
    // Wakes the listener out of accept4. Once it is joined, nothing adds to `connections`, which
    // can then be walked without the lock.
    shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
    state_->listener.join();
    {
        const std::scoped_lock lock(state_->mutex);
        // Wakes the threads that wait for their client. They are joined after the lock is given
        // back, because each takes it to erase its descriptor.
        for (const int descriptor : state_->open)
            shutdown(descriptor, SHUT_RDWR);
    }
    for (auto& connection : state_->connections)
        connection.join();
}

// Applies to requests recorded from now on; one that is being handled keeps the handler it was
// given.
void LoopbackServer::setHandler(Handler handler) {
    const std::scoped_lock lock(state_->mutex);
    state_->handler = std::move(handler);
}

void LoopbackServer::impersonate(std::string host) {
    const std::scoped_lock lock(state_->mutex);
    state_->impersonated = std::move(host);
}

int LoopbackServer::port() const {
    return state_->port;
}

std::string LoopbackServer::url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port(), path);
}

NetworkRoute LoopbackServer::route() const {
    return {fmt::format("127.0.0.1:{}", port()), state_->folder / "authority.pem"};
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
    const std::scoped_lock lock(state_->mutex);
    return state_->requests;
}

int LoopbackServer::connectionCount() const {
    const std::scoped_lock lock(state_->mutex);
    return static_cast<int>(state_->connections.size());
}

int LoopbackServer::openConnectionCount() const {
    const std::scoped_lock lock(state_->mutex);
    return static_cast<int>(state_->open.size());
}

} // namespace orvane::test
