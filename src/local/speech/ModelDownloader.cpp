/*
 * Fetches model files over HTTP and holds each reply to the exact bytes that were asked for.
 * download() requests one range after another, writes the pieces at their offsets and repeats a
 * range that broke off, while stream() takes the whole length in one request and hands the bytes
 * on. Both go through fetch(), which follows redirects and counts the body, and Range builds each
 * request and checks the head of its reply.
 */
#include "local/speech/ModelDownloader.h"

#include "base/Future.h"
#include "core/providers/Url.h"

#include <fmt/format.h>

#include <charconv>

namespace orvane {

// A range that covers the whole file is requested without a Range header and expects status 200
// instead of 206.
struct ModelDownloader::Range {
    std::int64_t start = 0;
    std::int64_t count = 0;
    std::int64_t total = 0;

    bool isPartial() const { return count < total; }
    // Both ends are inclusive: start 100 and count 50 give "100-149".
    std::string text() const { return fmt::format("{}-{}", start, start + count - 1); }

    HttpRequest request(std::string url) const {
        constexpr std::int64_t slowestBytesPerSecond = 128 << 10;
        HttpRequest request;
        request.url = std::move(url);
        // An encoded body would upset the byte counts and offsets, so identity is asked for.
        request.headers = {{"Accept", "application/octet-stream"}, {"Accept-Encoding", "identity"}};
        if (isPartial())
            request.headers.emplace_back("Range", "bytes=" + text());
        request.idleTimeout = 30s;
        // Time for the bytes at 128 KiB a second, rounded up, plus a minute, within 120 to 1800
        // seconds: 128 MiB gets 1024 + 60 = 1084, and 1 MiB gets 120 instead of 68.
        request.totalTimeout =
            1s * std::clamp<std::int64_t>((count + slowestBytesPerSecond - 1) / slowestBytesPerSecond + 60, 120, 1800);
        return request;
    }

    void check(const HttpResponse& head) const {
        require(!isOneOf(head.status, 401, 407), ModelDownloadError::authentication);
        const auto expected = isPartial() ? std::optional(fmt::format("bytes {}/{}", text(), total)) : std::nullopt;
        // Numbered with the status, which tells a refusal from a reply of the wrong kind.
        if (head.status != (isPartial() ? 206 : 200) || head.header("Content-Range") != expected)
            throw Error(ModelDownloadError::response, head.status);
        const std::string announced = head.header("Content-Length").value_or("");
        // Stays 0 when the header is missing, which passes; fetch() counts the body itself.
        std::int64_t length = 0;
        std::from_chars(announced.data(), announced.data() + announced.size(), length);
        require(length <= count, ModelDownloadError::resourceLimit);
    }
};

namespace {

constexpr int retriesPerRange = 2;

// Ends an exchange at the head of a redirect, whose body is of no use.
struct Redirected : std::exception {
    explicit Redirected(std::string target) : location(std::move(target)) {}
    std::string location;
};

// A host may redirect to one of its own paths.
std::string resolve(const std::string& base, const std::string& location) {
    // A location such as "//host/file" takes only the scheme of base, "/file" takes scheme and
    // host, and others are returned unchanged.
    const auto from = Url::parse(base);
    if (!from || !location.starts_with('/'))
        return location;
    return from->scheme + (location.starts_with("//") ? ":" : "://" + from->host) + location;
}

bool isRetryable(const std::exception& error) {
    using enum NetworkError;
    return isError(error, ModelDownloadError::length) ||
           isOneOf(errorCode<NetworkError>(error), timedOut, connectionLost, cannotConnect, secureConnectionFailed);
}

} // namespace

void ModelDownloader::download(const ModelPackage& model, const std::string& url, const FileDescriptor& file,
                               std::int64_t length, const Progress& progress, const std::stop_token& stop) const {
    const auto write = [&](std::string_view bytes, std::int64_t offset) {
        file.writeAt(bytes, offset);
        // Measured from the start of the file, so it steps back when a range is repeated.
        progress(offset + std::ssize(bytes));
    };
    int retries = 0;
    for (std::int64_t offset = 0; offset < length;) {
        throwIfCancelled(stop);
        const Range range{offset, std::min(length - offset, model.rangeBytes.value_or(length)), length};
        try {
            fetch(model, url, range, write, stop);
            offset += range.count;
            retries = 0;
        } catch (const std::exception& error) {
            // A partial range gets three tries in all, with pauses of 1 and 2 seconds between
            // them. A request for the whole file is not repeated.
            if (!range.isPartial() || retries == retriesPerRange || !isRetryable(error))
                throw;
            // Drops what the failed try wrote; offset has not moved, so the same range is
            // requested again.
            file.truncate(offset);
            pause(1s * ++retries, stop);
        }
    }
}

void ModelDownloader::stream(const ModelPackage& model, const std::string& url, std::int64_t length,
                             const std::function<void(std::string_view)>& consume, const std::stop_token& stop) const {
    throwIfCancelled(stop);
    // Not retried, since bytes already given to consume cannot be taken back.
    fetch(model, url, Range{0, length, length}, [&](std::string_view bytes, std::int64_t) { consume(bytes); }, stop);
}

void ModelDownloader::fetch(const ModelPackage& model, std::string url, const Range& range,
                            const std::function<void(std::string_view, std::int64_t)>& consume,
                            const std::stop_token& stop) const {
    std::int64_t received = 0;
    HttpObserver observer;
    observer.onHead = [&](const HttpResponse& head) {
        if (isOneOf(head.status, 301, 302, 303, 307, 308))
            throw Redirected(head.header("Location").value_or(""));
        range.check(head);
    };
    observer.onBody = [&](std::string_view bytes) {
        // Checked before the bytes are passed on, so nothing beyond the range gets written.
        require(received + std::ssize(bytes) <= range.count, ModelDownloadError::resourceLimit);
        consume(bytes, range.start + received);
        received += std::ssize(bytes);
    };
    for (int hop = 1;; ++hop) {
        try {
            http_.send(range.request(url), stop, observer);
            return require(received == range.count, ModelDownloadError::length);
        } catch (const Redirected& redirect) {
            // Resolved against the address that redirected, so permitsRedirect() judges the full
            // target, with hops counted from 1.
            url = resolve(url, redirect.location);
            require(model.permitsRedirect(url, hop), ModelDownloadError::redirect);
        }
    }
}

void ModelDownloader::pause(Duration duration, const std::stop_token& stop) const {
    const Future<> over;
    const auto timer = clock_->callAt(clock_->now() + duration, [over] { over.resolve(); });
    // A stop ends the pause early, and the loop in download() then throws before its next request.
    const std::stop_callback wake(stop, [over] { over.resolve(); });
    over.get();
}

} // namespace orvane
