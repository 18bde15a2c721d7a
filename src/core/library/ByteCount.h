#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// A size on disk in decimal units: "512 字节", "48 KB", "1.5 MB", "2.25 GB".
std::string formatByteCount(std::int64_t bytes);

} // namespace orvane
