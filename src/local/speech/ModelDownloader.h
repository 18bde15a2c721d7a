#pragma once

#include "core/speech/SpeechCatalogue.h"
#include "platform/network/HttpClient.h"

namespace orvane {

// Fetches the files of models. Calls block, and any thread may make them.
class ModelDownloader {
public:
    // Told how many bytes the file has so far. After a retry that may be fewer than before.
    using Progress = std::function<void(std::int64_t bytes)>;

    // Pauses between retries, and the limits of each exchange, run on `clock`.
    ModelDownloader(NetworkRoute route, std::shared_ptr<Clock> clock)
        : http_(std::move(route), clock), clock_(std::move(clock)) {}

    // Fills the empty `file` with exactly `length` bytes from `url`, under the range and redirect rules of `model`.
    // Fails with ModelDownloadError, NetworkError or Cancelled, and leaves what it wrote to the caller.
    void download(const ModelPackage& model, const std::string& url, const FileDescriptor& file, std::int64_t length,
                  const Progress& progress, const std::stop_token& stop) const;
    // Hands exactly `length` bytes from `url` to `consume` in order, in one exchange that is not retried.
    void stream(const ModelPackage& model, const std::string& url, std::int64_t length,
                const std::function<void(std::string_view bytes)>& consume, const std::stop_token& stop) const;

private:
    struct Range;

    void fetch(const ModelPackage& model, std::string url, const Range& range,
               const std::function<void(std::string_view bytes, std::int64_t offset)>& consume,
               const std::stop_token& stop) const;
    void pause(Duration duration, const std::stop_token& stop) const;

    HttpClient http_;
    std::shared_ptr<Clock> clock_;
};

} // namespace orvane
