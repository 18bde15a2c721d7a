#pragma once

#include <map>
#include <string>

namespace orvane {

// A prepared HTTP POST. The headers are the complete set to send; they hold the key, so it never goes to the log.
struct PostRequest {
    std::string url;
    std::string body;
    std::map<std::string, std::string> headers;
};

} // namespace orvane
