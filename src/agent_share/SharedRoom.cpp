/*
 * Measures the shared directory's disk against what must stay free beside the live store.
 * shortfall() sets the free bytes against keptFree(), isShort() reduces that to a yes or no, and
 * megabytes() words an amount for the user. Sizes are read from the disk afresh at each call.
 */
#include "agent_share/SharedRoom.h"

#include "agent_share/ShareRecords.h"
#include "agent_share/SharedDirectory.h"
#include "base/Task.h"
#include "platform/files/Files.h"

#include <fmt/format.h>

#include <cmath>

namespace orvane::sharedRoom {

// A store of 80 MiB keeps 80 / 8 + 1 = 11 MiB free, plus the access log at its largest.
std::int64_t keptFree(std::int64_t storeBytes) {
    return storeBytes / updatedShare + storeSlack + static_cast<std::int64_t>(AgentShareLimits::accessLogMaximumBytes);
}

std::int64_t storeBytes(const Path& directory) {
    std::error_code missing;
    const auto size = std::filesystem::file_size(directory / AgentShareFormat::databaseName, missing);
    return missing ? 0 : static_cast<std::int64_t>(size);
}

std::int64_t keptFree(const Path& directory) {
    return keptFree(storeBytes(directory));
}

std::int64_t available(const Path& directory) {
    return availableSpace(openSharedDirectory(directory));
}

std::int64_t mostAvailable(const Path& directory) {
    constexpr std::int64_t block = 4096;
    std::int64_t store = 0;
    for (const auto* suffix : {"", "-wal", "-shm"}) {
        std::error_code missing;
        const auto size = std::filesystem::file_size(
            directory / fmt::format("{}{}", AgentShareFormat::databaseName, suffix), missing);
        // A missing file takes nothing. The others count in whole blocks, so 5000 bytes count as
        // 8192.
        if (!missing)
            store += (static_cast<std::int64_t>(size) + block - 1) / block * block;
    }
    return usableSpace(openSharedDirectory(directory)) - store;
}

Shortfall shortfall(const Path& directory) {
    Shortfall room{.available = available(directory), .storeBytes = storeBytes(directory)};
    room.shortBy = std::max<std::int64_t>(0, keptFree(room.storeBytes) - room.available);
    return room;
}

std::string megabytes(std::int64_t bytes) {
    // Counting in tenths lets ceil() round up: 1 MiB and one byte is 11 tenths, 1.1 MB. Nothing
    // goes below 0.1 MB.
    constexpr double tenth = 1024 * 1024 / 10.0;
    return fmt::format("{:.1f} MB", std::max(1.0, std::ceil(static_cast<double>(bytes) / tenth)) / 10);
}

bool isShort(const Path& directory) {
    return outcomeOf([&] { return shortfall(directory).shortBy > 0; }).value_or(false);
}

} // namespace orvane::sharedRoom
