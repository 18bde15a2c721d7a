/*
 * Runs one blocking HTTP/1.1 exchange on libcurl. HttpClient::send builds an Exchange, whose
 * constructor checks the request and sets the options, and then calls run, which drives the
 * transfer on the calling thread, so the callbacks and the observer run there too. An exception
 * inside a callback is kept in failure_ and rethrown by run. Deadlines are checked between polls,
 * on the injected clock. The Exchange only refers to the request, the observer and the clock, so
 * these must outlive it.
 */
#include "platform/network/HttpClient.h"

#include "base/Task.h"
#include "base/Text.h"

#include <curl/curl.h>

#include <algorithm>

namespace orvane {

namespace {

using namespace std::string_view_literals;

// The longest sleep between two looks at the deadlines. A silent exchange can overrun its limit by
// about this much.
constexpr int pollMilliseconds = 200;

template <class Handle, auto release>
using Owned = std::unique_ptr<Handle, decltype([](Handle* handle) { release(handle); })>;
using StringList = Owned<curl_slist, curl_slist_free_all>;

// For a list that has entries, curl_slist_append returns the same head. The list is therefore
// released first, or reset() would free what it has just been given.
void append(StringList& list, const std::string& entry) {
    list.reset(curl_slist_append(list.release(), entry.c_str()));
}

// The sv suffix keeps the NUL in the set. It matters because libcurl gets these texts as C strings
// and would cut them there, while CR or LF would start a header line of its own.
bool breaksLine(std::string_view text) {
    return text.find_first_of("\r\n\0"sv) != std::string_view::npos;
}

// The first match wins when a header is repeated.
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
    const auto wanted = text::lowercased(name);
    for (const auto& [key, value] : headers)
        if (text::lowercased(key) == wanted)
            return value;
    return std::nullopt;
}

bool namesLoopback(const std::string& url) {
    const Owned<CURLU, curl_url_cleanup> parsed(curl_url());
    char* host = nullptr;
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        throw Error(NetworkError::invalidRequest);
    const Owned<char, curl_free> owned(host);
    const auto name = text::lowercased(host);
    return name == "localhost" || name == "[::1]" ||
           (name.starts_with("127.") && name.find_first_not_of("0123456789.") == std::string::npos);
}

// Whatever is not listed counts as connectionLost, such as a failure while sending or receiving.
NetworkError errorFor(CURLcode code) {
    switch (code) {
    case CURLE_URL_MALFORMAT:
        return NetworkError::invalidRequest;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return NetworkError::cannotConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return NetworkError::secureConnectionFailed;
    case CURLE_OPERATION_TIMEDOUT:
        return NetworkError::timedOut;
    case CURLE_UNSUPPORTED_PROTOCOL: // What an answer that is not HTTP gives.
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return NetworkError::badResponse;
    default:
        return NetworkError::connectionLost;
    }
}

// Good for one exchange. libcurl holds `this` as the callbacks' context, so the object must stay
// where it was built.
class Exchange {
public:
    Exchange(const HttpRequest& request, const NetworkRoute& route, const Clock& clock, const HttpObserver& observer)
        : request_(request), observer_(observer), clock_(clock) {
        configureRoute(route);
        configureHeaders();
        configureBody();
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_HEADERFUNCTION, &callback<&Exchange::takeHeader>);
        set(CURLOPT_WRITEDATA, this);
        set(CURLOPT_WRITEFUNCTION, &callback<&Exchange::takeBody>);
    }

    HttpResponse run(const std::stop_token& stop) && {
        const Owned<CURLM, curl_multi_cleanup> multi(curl_multi_init());
        curl_multi_add_handle(multi.get(), handle_.get());
        // Locals go in reverse order, also when something throws: first the stop callback, so that
        // it cannot wake a multi handle that is gone, then the easy handle is detached, and last
        // the multi handle is freed.
        const ScopeExit detach([&] { curl_multi_remove_handle(multi.get(), handle_.get()); });
        // curl_multi_wakeup may be called from another thread. It cuts the poll short, and the
        // next turn of the loop sees the stop.
        const std::stop_callback wake(stop, [&] { curl_multi_wakeup(multi.get()); });

        for (int running = 1; running > 0;) {
            throwIfCancelled(stop);
            require(curl_multi_perform(multi.get(), &running) == CURLM_OK, NetworkError::connectionLost);
            // Comes before the transfer's result is read, since libcurl would only report that a
            // callback gave up, not why.
            if (failure_)
                std::rethrow_exception(failure_);
            // A finished transfer skips the deadlines, so a reply that has just completed is not
            // thrown away as late.
            if (running > 0) {
                checkDeadlines();
                curl_multi_poll(multi.get(), nullptr, 0, pollMilliseconds, nullptr);
            }
        }
        int queued = 0;
        // With a single handle and nothing running any more, the queue holds the message of its
        // completion.
        if (const auto code = curl_multi_info_read(multi.get(), &queued)->data.result; code != CURLE_OK) {
            // libcurl has limits of its own, such as the one for connecting. They get the same
            // distinction between connecting and later as ours.
            if (code == CURLE_OPERATION_TIMEDOUT)
                throwTimedOut(curl_easy_strerror(code));
            throw Error(errorFor(code), 0, curl_easy_strerror(code));
        }
        // Only endHead sets the status, so it is still 0 when the connection ended before a final
        // head was complete.
        require(response_.status != 0, NetworkError::badResponse);
        return std::move(response_);
    }

private:
    // curl_easy_setopt is variadic and converts nothing: numbers must arrive as long or
    // curl_off_t, hence the 1L and the casts at the calls.
    template <class Value>
    void set(CURLoption option, Value value) {
        require(curl_easy_setopt(handle_.get(), option, value) == CURLE_OK, NetworkError::invalidRequest);
    }

    void configureRoute(const NetworkRoute& route) {
        require(!breaksLine(request_.url) && !breaksLine(request_.method), NetworkError::invalidRequest);
        const auto url = text::lowercased(request_.url);
        require(url.starts_with("https://") || url.starts_with("http://"), NetworkError::invalidRequest);
        set(CURLOPT_URL, request_.url.c_str());
        set(CURLOPT_PATH_AS_IS, 1L);
        set(CURLOPT_NOSIGNAL, 1L);
        // HTTP/2 would resend a request whose stream was refused.
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        set(CURLOPT_TCP_KEEPALIVE, 1L);
        set(CURLOPT_QUICK_EXIT, 1L); // Cancelling does not wait for a name lookup.
        // An empty proxy also overrules the proxy variables of the environment.
        if (namesLoopback(request_.url) || route.connectTo)
            set(CURLOPT_PROXY, "");
        if (route.connectTo) {
            append(connectTo_, "::" + *route.connectTo);
            set(CURLOPT_CONNECT_TO, connectTo_.get());
        }
        if (route.caFile)
            set(CURLOPT_CAINFO, route.caFile->c_str());
    }

    void configureHeaders() {
        for (const auto& [name, value] : request_.headers) {
            require(!breaksLine(name) && !breaksLine(value), NetworkError::invalidRequest);
            // To libcurl "Name:" means to leave a header out, and "Name;" to send it with an empty
            // value.
            append(headers_, value.empty() ? name + ";" : name + ": " + value);
        }
        // Removes the "Expect: 100-continue" that libcurl may add to a larger body and then wait
        // on.
        append(headers_, "Expect:");
        // For a POST libcurl would otherwise add a form content type that the caller never asked
        // for.
        if (!findHeader(request_.headers, "Content-Type"))
            append(headers_, "Content-Type:");
        set(CURLOPT_HTTPHEADER, headers_.get());
        set(CURLOPT_USERAGENT, "Orvane");
    }

    void configureBody() {
        bodySize_ = request_.bodyFile ? request_.bodyFile->size() : std::ssize(request_.body);
        // An empty POST or PUT comes here too, so that it states a length of 0. CURLOPT_POST only
        // selects sending a body; the method named on the wire is the one set by
        // CURLOPT_CUSTOMREQUEST.
        if (bodySize_ > 0 || isOneOf(request_.method, "POST", "PUT")) {
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodySize_));
            set(CURLOPT_READDATA, this);
            set(CURLOPT_READFUNCTION, &callback<&Exchange::giveBody>);
        }
        set(CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    }

    // No exception may cross libcurl: it is kept, and the result makes libcurl give up.
    template <auto step>
    static std::size_t callback(char* data, std::size_t size, std::size_t count, void* context) {
        auto& self = *static_cast<Exchange*>(context);
        const auto outcome = outcomeOf([&] { return (self.*step)(std::span(data, size * count)); });
        // Any callback counts as activity, in either direction, and restarts the idle limit.
        self.lastActivity_ = self.clock_.now();
        if (!outcome)
            self.failure_ = outcome.error();
        // For the read callback this value means abort. For the other two it is a count that
        // differs from the piece's size, which libcurl also takes as failure.
        return outcome.value_or(CURL_READFUNC_ABORT);
    }

    // Fills the buffer with what is left: 100000 bytes through a buffer of 65536 go as 65536 and
    // then 34464. Once all is sent the count is 0, which ends the body.
    std::size_t giveBody(std::span<char> buffer) {
        buffer = buffer.first(std::min(buffer.size(), static_cast<std::size_t>(bodySize_ - sent_)));
        const auto count = request_.bodyFile
                               ? request_.bodyFile->readAt(buffer, sent_)
                               : request_.body.copy(buffer.data(), buffer.size(), static_cast<std::size_t>(sent_));
        // The length has been announced already, so a file that has shrunk since must end the
        // exchange.
        require(count == buffer.size(), NetworkError::invalidRequest);
        sent_ += static_cast<std::int64_t>(count);
        if (observer_.onSent)
            observer_.onSent(sent_, bodySize_);
        return count;
    }

    // libcurl passes one whole line per call, including the status line and the empty line that
    // ends a head.
    std::size_t takeHeader(std::span<char> bytes) {
        replyBegun_ = true;
        const auto line = text::trim({bytes.data(), bytes.size()});
        // Adds up over interim heads and trailers too, so the limit holds for the whole exchange.
        headerBytes_ += bytes.size();
        require(headerBytes_ <= headerLimit, NetworkError::responseTooLarge);
        if (response_.status != 0)
            return bytes.size(); // A trailer.
        if (line.empty())
            endHead();
        else if (const auto colon = line.find(':'); colon != std::string_view::npos && !line.starts_with("HTTP/"))
            response_.headers.emplace_back(line.substr(0, colon), text::trim(line.substr(colon + 1)));
        return bytes.size();
    }

    void endHead() {
        long status = 0;
        curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
        // An interim answer such as 103 has a head of its own. Its headers are dropped, the status
        // stays 0, and the lines that follow are collected as a new head.
        if (status < 200) {
            response_.headers.clear();
            return;
        }
        response_.status = static_cast<int>(status);
        if (observer_.onHead)
            observer_.onHead(response_);
    }

    std::size_t takeBody(std::span<char> bytes) {
        if (observer_.onBody) {
            observer_.onBody({bytes.data(), bytes.size()});
        } else {
            // The kept body never exceeds the limit, so the subtraction cannot wrap. With a limit
            // of 100 and 90 bytes kept, a piece of 10 fits and one of 11 fails.
            require(bytes.size() <= request_.responseLimit - response_.body.size(), NetworkError::responseTooLarge);
            response_.body.append(bytes.data(), bytes.size());
        }
        return bytes.size();
    }

    // A model that has the whole request may think for as long as the exchange may last. Silence counts while
    // connecting, while the request goes out, once the reply has begun, and for any other server throughout.
    bool awaitsReply() const {
        // Without a total limit nothing would bound this wait, so the idle limit then stays in
        // force. requestWentOut() is needed for an empty body, where sent_ equals bodySize_ from
        // the start.
        return request_.repliesWhenDone && request_.totalTimeout && requestWentOut() && sent_ == bodySize_ &&
               !replyBegun_;
    }

    void checkDeadlines() const {
        const auto now = clock_.now();
        if (!awaitsReply() && now - lastActivity_ >= request_.idleTimeout)
            throwTimedOut("silent for longer than the idle limit");
        if (request_.totalTimeout && now - started_ >= *request_.totalTimeout)
            throwTimedOut("longer than the exchange may take");
    }

    bool requestWentOut() const {
        long requestBytes = 0;
        curl_easy_getinfo(handle_.get(), CURLINFO_REQUEST_SIZE, &requestBytes);
        return requestBytes > 0;
    }

    // A time-out before any of the request went out, while connecting or agreeing on TLS, is a service that did not
    // answer: it cannot have been billed for anything.
    [[noreturn]] void throwTimedOut(std::string detail) const {
        if (!requestWentOut())
            throw LinkFailure(NetworkError::timedOut, 0, "while connecting: " + detail, LinkBreak::unanswered);
        throw Error(NetworkError::timedOut, 0, std::move(detail));
    }

    static constexpr std::size_t headerLimit = 256 << 10;

    const HttpRequest& request_;
    const HttpObserver& observer_;
    const Clock& clock_;
    // Both lists stand before handle_ and so are freed after it: libcurl keeps pointers to them
    // and makes no copy.
    StringList headers_;
    StringList connectTo_;
    Owned<CURL, curl_easy_cleanup> handle_{curl_easy_init()};
    HttpResponse response_;
    std::exception_ptr failure_;
    std::int64_t bodySize_ = 0;
    std::int64_t sent_ = 0;
    std::size_t headerBytes_ = 0;
    bool replyBegun_ = false;
    const Instant started_ = clock_.now();
    // Starts at started_, so a connection that never gets anywhere runs into the idle limit as
    // well.
    Instant lastActivity_ = started_;
};

} // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    return findHeader(headers, name);
}

HttpResponse HttpClient::send(const HttpRequest& request, const std::stop_token& stop,
                              const HttpObserver& observer) const {
    // Runs once per process, even with several first callers at a time. A failure is remembered
    // and fails each later send as well.
    static const auto initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    require(initialised == CURLE_OK, NetworkError::cannotConnect);
    return Exchange(request, route_, *clock_, observer).run(stop);
}

} // namespace orvane
