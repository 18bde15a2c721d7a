#pragma once

#include "base/Enum.h"

#include <map>
#include <string>

namespace orvane {

// The request dialect of a chat endpoint.
ORVANE_ENUM(SummaryRequestProfile, alibabaStrict, compatibleMaxTokens, compatibleMaxCompletionTokens);

// One request to a model provider. The headers carry the key, so it is never logged or stored.
struct SummaryRequest {
    std::string url;
    std::map<std::string, std::string> headers;
    std::string body;
};

} // namespace orvane
