/*
 * Runs one WebSocket over TLS on a thread of its own; the public calls post work to that thread
 * and return futures. Opening is a chain, resolve, connect, secure and upgrade, in which each step
 * starts from the handler of the one before if survives() allows it. From then on advance() starts
 * at most one write and one read at a time from two queues. The first failure stays in failure_,
 * rejects whoever waits and closes the socket. This state needs no lock, since only the
 * connection's thread touches it.
 */
#include "platform/network/WebSocket.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <deque>
#include <thread>

namespace orvane {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Tcp = asio::ip::tcp;
using ErrorCode = beast::error_code;

// How long a closing frame may take to leave before the socket is closed without it.
constexpr auto closingGrace = 200ms;
constexpr std::size_t readStep = 64 << 10;

asio::ssl::context trustingContext(const NetworkRoute& route) {
    asio::ssl::context context(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    context.set_verify_mode(asio::ssl::verify_peer);
    ErrorCode ignored; // Without roots nothing is trusted, and the handshake says so.
    if (route.caFile)
        context.load_verify_file(route.caFile->native(), ignored);
    else
        context.set_default_verify_paths(ignored);
    return context;
}

} // namespace

// Everything below `post` runs on the connection's thread, which owns the object until the connection has ended.
class WebSocket::Connection {
public:
    Connection(WebSocketRequest request, NetworkRoute route)
        : request_(std::move(request)), route_(std::move(route)), tls_(trustingContext(route_)) {}

    // run() returns once close() has dropped keepRunning_ and the last handler is done. A failure
    // alone does not end it, so that later calls still find a thread to reject them.
    void serve() {
        resolve();
        io_.run();
    }

    void post(Work work) { asio::post(io_, std::move(work)); }

    // May come before the connection is open: the message then waits in the queue until upgrade()
    // calls advance().
    void send(Kind kind, std::string payload, Future<> written) {
        outgoing_.push_back({kind, std::move(payload), std::move(written)});
        advance();
    }

    void receive(Future<std::string> message) {
        receivers_.push_back(std::move(message));
        advance();
    }

    void close() {
        // Has to be worked out before failure_ is set below, which would make it false every time.
        const bool sayGoodbye = open_ && !failure_ && !writing_;
        // An earlier failure is kept as the reason. Otherwise those still waiting get Cancelled.
        if (!failure_)
            failure_ = std::make_exception_ptr(Cancelled());
        advance();
        keepRunning_.reset();
        if (!sayGoodbye)
            return disconnect();
        // async_close also waits for the server's answer, so the timer cuts it off after 200ms.
        disconnectAfter(closingGrace);
        stream_.async_close(websocket::close_code::going_away, [this](ErrorCode) { disconnect(); });
    }

    // Guards `closed`, so that no call is posted after the one that lets the thread end.
    std::mutex mutex;
    bool closed = false;

private:
    struct Outgoing {
        Kind kind;
        std::string payload;
        Future<> written;
    };

    void resolve() {
        // One limit for the whole opening, from the name lookup to the upgrade, which withdraws
        // it.
        disconnectAfter(request_.openingTimeout);
        const auto target = route_.connectTo.value_or(fmt::format("{}:{}", request_.host, request_.port));
        // Splits at the last colon, since an IPv6 address has colons of its own: "::1:443" gives
        // "::1" and "443".
        const auto colon = target.rfind(':');
        resolver_.async_resolve(target.substr(0, colon), target.substr(colon + 1),
                                [this](ErrorCode error, const Tcp::resolver::results_type& endpoints) {
                                    if (survives(error, NetworkError::cannotConnect))
                                        connect(endpoints);
                                });
    }

    void connect(const Tcp::resolver::results_type& endpoints) {
        beast::get_lowest_layer(stream_).async_connect(endpoints, [this](ErrorCode error, const Tcp::endpoint&) {
            if (survives(error, NetworkError::cannotConnect))
                secure();
        });
    }

    void secure() {
        ErrorCode notAnAddress;
        beast::get_lowest_layer(stream_).socket().set_option(Tcp::no_delay(true), notAnAddress);
        // Tells names from addresses, as only a name may go into the TLS server name extension. It
        // also overwrites whatever set_option left in the variable; failing to set no_delay is no
        // reason to stop.
        asio::ip::make_address(request_.host, notAnAddress);
        if (notAnAddress)
            SSL_set_tlsext_host_name(stream_.next_layer().native_handle(), request_.host.c_str());
        // Checks the host of the request, even when connectTo leads to another address.
        stream_.next_layer().set_verify_callback(asio::ssl::host_name_verification(request_.host));
        stream_.next_layer().async_handshake(asio::ssl::stream_base::client, [this](ErrorCode error) {
            if (survives(error, NetworkError::secureConnectionFailed))
                upgrade();
        });
    }

    void upgrade() {
        // Turns Beast's limit off; read() applies messageLimit instead.
        stream_.read_message_max(0); // Beast's own limit waits for the server's goodbye before it reports.
        stream_.auto_fragment(false);
        stream_.set_option(websocket::stream_base::decorator([this](websocket::request_type& opening) {
            opening.set(beast::http::field::user_agent, "Orvane");
            for (const auto& [name, value] : request_.headers)
                opening.set(name, value);
        }));
        // For "::1" and port 8443 this gives "[::1]:8443"; the default port 443 is left out.
        auto authority = request_.host.contains(':') ? "[" + request_.host + "]" : request_.host;
        if (request_.port != 443)
            authority += fmt::format(":{}", request_.port);
        stream_.async_handshake(answer_, authority, request_.path, [this](ErrorCode error) {
            // Comes first because only the first failure is kept: survives() would report the same
            // error as connectionLost, without the HTTP status.
            if (error == websocket::error::upgrade_declined)
                fail(Error(NetworkError::upgradeRefused, answer_.result_int()));
            if (!survives(error, NetworkError::connectionLost))
                return;
            timer_.cancel();
            open_ = true;
            advance();
        });
    }

    // Starts whatever can start, or tells every waiter why nothing will.
    void advance() {
        // The entries stay in their queues, since a write still under way reads the payload of the
        // first one.
        if (failure_) {
            for (const auto& message : outgoing_)
                message.written.reject(failure_);
            for (const auto& receiver : receivers_)
                receiver.reject(failure_);
            return;
        }
        if (open_ && !writing_ && !outgoing_.empty())
            write();
        if (open_ && !reading_ && !receivers_.empty())
            read();
    }

    void write() {
        writing_ = true;
        stream_.text(outgoing_.front().kind == Kind::text);
        // asio::buffer only points to the payload, so the entry must stay at the front until the
        // handler has run. Appending to a deque does not move its elements.
        stream_.async_write(asio::buffer(outgoing_.front().payload), [this](ErrorCode error, std::size_t) {
            if (!survives(error, NetworkError::connectionLost))
                return;
            writing_ = false;
            outgoing_.front().written.resolve();
            outgoing_.pop_front();
            advance();
        });
    }

    // Runs only while someone waits for a message, and takes it in steps of at most 64 KiB, so
    // that the size can be checked before a message is complete.
    void read() {
        reading_ = true;
        stream_.async_read_some(incoming_, readStep, [this](ErrorCode error, std::size_t) {
            // Before survives(), so that the size is given as the reason even when the same step
            // also brings an error. More than messageLimit can be held by one step at most.
            if (incoming_.size() > request_.messageLimit)
                fail(Error(NetworkError::responseTooLarge));
            if (!survives(error, NetworkError::connectionLost))
                return;
            // The message goes on: reading_ stays set and the next step adds to the same buffer.
            if (!stream_.is_message_done())
                return read();
            reading_ = false;
            receivers_.front().resolve(beast::buffers_to_string(incoming_.data()));
            receivers_.pop_front();
            incoming_.clear();
            advance();
        });
    }

    // Also false without an error of its own, when the connection failed or was closed while the
    // operation ran.
    bool survives(ErrorCode error, NetworkError meaning) {
        if (error)
            fail(Error(meaning, 0, error.message()));
        return !failure_;
    }

    // failure_ is set before advance(), which rejects the waiters with it. Closing the socket then
    // ends the pending operations, whose handlers stop at survives().
    void fail(const Error<NetworkError>& error) {
        if (failure_)
            return;
        failure_ = std::make_exception_ptr(error);
        advance();
        disconnect();
    }

    void disconnectAfter(Duration delay) {
        // A new expiry withdraws the wait before it, whose handler then gets an error and does
        // nothing.
        timer_.expires_after(delay);
        timer_.async_wait([this](ErrorCode withdrawn) {
            // A handler already queued when the timer is cancelled still arrives without an error,
            // hence the look at open_. While closing, failure_ is set, so it passes.
            if (withdrawn || (open_ && !failure_))
                return;
            fail(Error(NetworkError::timedOut));
            // Needed for closing, where fail() returns early because failure_ is already set.
            disconnect();
        });
    }

    void disconnect() {
        timer_.cancel();
        resolver_.cancel();
        beast::get_lowest_layer(stream_).close();
    }

    const WebSocketRequest request_;
    const NetworkRoute route_;
    // The order of the members matters: the resolver, the timer and the stream are built on io_,
    // and the stream on tls_ as well.
    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning_{io_.get_executor()};
    asio::ssl::context tls_;
    Tcp::resolver resolver_{io_};
    asio::steady_timer timer_{io_};
    // `false` leaves out Beast's support for compressed messages.
    websocket::stream<beast::ssl_stream<beast::tcp_stream>, false> stream_{io_, tls_};
    websocket::response_type answer_;
    beast::flat_buffer incoming_;
    std::deque<Outgoing> outgoing_;
    std::deque<Future<std::string>> receivers_;
    std::exception_ptr failure_;
    bool open_ = false;
    bool writing_ = false;
    bool reading_ = false;
};

WebSocket::WebSocket(WebSocketRequest request, NetworkRoute route) {
    // Checked before the thread exists, so a refusal leaves nothing to end.
    for (const auto& [name, value] : request.headers)
        require((name + value).find_first_of("\r\n") == std::string::npos, NetworkError::invalidRequest);
    connection_ = std::make_shared<Connection>(std::move(request), std::move(route));
    // The task shares ownership of the connection, so it lives on even if the destructor detaches
    // the thread. ended_ makes the end something that can be waited for with a limit, which join()
    // cannot do.
    std::packaged_task<void()> serve([connection = connection_] { connection->serve(); });
    ended_ = serve.get_future();
    thread_ = std::thread(std::move(serve));
}

WebSocket::~WebSocket() {
    close();
    // Only a name lookup, which cannot be interrupted, keeps the thread for longer.
    if (ended_.wait_for(10 * closingGrace) == std::future_status::ready)
        thread_.join();
    else
        thread_.detach();
}

Future<> WebSocket::send(Kind kind, std::string payload) {
    const Future<> written;
    // Held over both the check and the post, or a close() in between could let the thread end with
    // this work undone and its future never settled.
    const std::scoped_lock lock(connection_->mutex);
    if (connection_->closed)
        written.reject(std::make_exception_ptr(Cancelled()));
    else
        connection_->post([connection = connection_.get(), kind, payload = std::move(payload), written]() mutable {
            connection->send(kind, std::move(payload), written);
        });
    return written;
}

Future<std::string> WebSocket::receive() {
    const Future<std::string> message;
    const std::scoped_lock lock(connection_->mutex);
    if (connection_->closed)
        message.reject(std::make_exception_ptr(Cancelled()));
    else
        connection_->post([connection = connection_.get(), message] { connection->receive(message); });
    return message;
}

void WebSocket::close() {
    const std::scoped_lock lock(connection_->mutex);
    // Only the first call posts, so the destructor may close again. Work posted earlier still runs
    // first, as one thread takes it in order.
    if (!std::exchange(connection_->closed, true))
        connection_->post([connection = connection_.get()] { connection->close(); });
}

} // namespace orvane
