#pragma once

#include <map>
#include <string>

namespace orvane {

// Of every engine.
inline constexpr std::size_t maximumPostResponseBytes = 2 << 20;

// A prepared HTTP POST. The headers are the complete set to send; they hold the key, so it never goes to the log.
struct PostRequest {
    static constexpr std::size_t maximumBodyBytes = 8'000'000;

    std::string url;
    std::string body;
    std::map<std::string, std::string> headers;
};

} // namespace orvane
