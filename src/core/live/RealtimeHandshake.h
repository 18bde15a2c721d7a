#pragma once

#include <map>
#include <string>

namespace orvane {

// The connection request of the cloud engine. The headers hold the key, so it never goes to the log.
struct RealtimeHandshake {
    std::string url;
    std::map<std::string, std::string> headers;
};

} // namespace orvane
