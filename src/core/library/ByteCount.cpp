/*
 * Picks the unit after rounding, so that a size which rounds up to 1000 moves on to the next unit.
 */
#include "core/library/ByteCount.h"

#include <fmt/core.h>

#include <cmath>

namespace orvane {

std::string formatByteCount(std::int64_t bytes) {
    if (bytes < 1000)
        return fmt::format("{} 字节", bytes);
    const auto size = static_cast<double>(bytes);
    // 999,499 bytes give 999 KB, but 999,500 round to 1000 and become 1 MB.
    if (const double kilobytes = std::round(size / 1e3); kilobytes < 1000)
        return fmt::format("{} KB", kilobytes);
    if (const double megabytes = std::round(size / 1e5) / 10; megabytes < 1000)
        return fmt::format("{} MB", megabytes);
    return fmt::format("{} GB", std::round(size / 1e7) / 100);
}

} // namespace orvane
