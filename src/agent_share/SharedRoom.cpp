#include "agent_share/SharedRoom.h"

#include "agent_share/ShareRecords.h"
#include "agent_share/SharedDirectory.h"
#include "base/Task.h"
#include "platform/files/Files.h"

namespace orvane::sharedRoom {

std::int64_t keptFree(std::int64_t storeBytes) {
    return storeBytes + storeSlack + static_cast<std::int64_t>(AgentShareLimits::accessLogMaximumBytes);
}

std::int64_t keptFree(const Path& directory) {
    std::error_code missing;
    const auto size = std::filesystem::file_size(directory / AgentShareFormat::databaseName, missing);
    return keptFree(missing ? 0 : static_cast<std::int64_t>(size));
}

std::int64_t available(const Path& directory) {
    return availableSpace(openSharedDirectory(directory));
}

bool isShort(const Path& directory) {
    return outcomeOf([&] { return available(directory) < keptFree(directory); }).value_or(false);
}

} // namespace orvane::sharedRoom
