#pragma once

#include "base/Date.h"
#include "base/JsonFields.h"
#include "platform/files/FileDescriptor.h"

#include <vector>

namespace orvane {

// One read by an agent. `client` and `query` are the agent's own words.
struct AgentShareAccessEntry {
    Date time;
    std::string client;
    std::string tool;
    std::vector<std::string> recordingIDs;
    std::optional<std::string> query;
    std::optional<std::int64_t> startMS;
    std::optional<std::int64_t> endMS;
    // Of an audio call: "allowed" or the failure's code.
    std::optional<std::string> outcome;
    ORVANE_JSON_FIELDS(time, client, tool, recordingIDs, query, startMS, endMS, outcome)

    bool operator==(const AgentShareAccessEntry&) const = default;
};

// The record of what agents read, kept within 1 MiB. Each call waits for a lock that all processes share.
namespace AgentShareAccessLog {

// Cuts the entry's texts to their limits. On false the line is lost and the log is as it was.
bool append(AgentShareAccessEntry entry, const Path& directory);
// Oldest first, without damaged lines; empty when nothing was logged. Also where the folder is read-only. Fails with
// AudioFailure::audit where the log cannot be read.
std::vector<AgentShareAccessEntry> entries(const Path& directory);
// Fails with AudioFailure::audit.
void clear(const Path& directory);
// Both fail with the errno of the system call that failed, where there is one, which errnoOf() gives.

} // namespace AgentShareAccessLog

} // namespace orvane
