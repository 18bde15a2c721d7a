#pragma once

#include "local/post/PostClient.h"

namespace orvane {

// Sends small audio inside the request, and uploads larger audio through the Files API first.
class GeminiPostClient final : public PostClient {
public:
    // Fails with invalidDestination, or with unauthorized for a key that no header can carry.
    explicit GeminiPostClient(PostClientSetup setup);

    PostChunkText transcribe(std::string audio, GeminiPostProtocol::AudioType type, const PostChunkSpan& span,
                             std::string_view participants, const std::stop_token& stop) const override;
    void retryPendingDeletes(const std::stop_token& stop) const override;

private:
    PostChunkText transcribeTrial(std::string wav, const PostChunkSpan& span,
                                  const std::stop_token& stop) const override;

    HttpRequest keyedRequest(std::string method, std::string url, Duration timeout,
                             std::optional<std::string> json = {}) const;
    HttpResponse perform(HttpRequest request, const std::stop_token& stop) const;
    std::string generate(std::string body, Duration timeout, const std::stop_token& stop) const;

    std::string fileAddress(const Uuid& file) const;
    std::string beginUpload(const Uuid& file, std::size_t bytes, GeminiPostProtocol::AudioType type,
                            const std::stop_token& stop) const;
    // Returns when the service is ready to read the file.
    void finalize(const Uuid& file, std::string uploadAddress, std::string audio, const std::stop_token& stop) const;
    bool isReady(const Uuid& file, const Json* record) const;
    // Deaf to cancellation, and never fails.
    void deleteFile(const Uuid& file, bool retry) const;

    const PostClientSetup setup_;
    Url base_;
};

} // namespace orvane
