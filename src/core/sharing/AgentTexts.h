#pragma once

#include "base/Enum.h"
#include "base/Uuid.h"

// The texts that pass between Orvane and an agent by way of the user.
namespace orvane {

enum class AgentClient { codex, claudeCode, openCode };
constexpr auto rawValues(AgentClient) {
    return std::to_array<std::string_view>({"Codex", "Claude Code", "OpenCode"});
}

// What registers `program` with the client, quoted for that client's format.
std::string agentConfiguration(AgentClient client, std::string_view program);

// orvane://open?id=<recording>&t=<seconds>
struct AgentLink {
    // A time that is unusable is left out; any other defect gives nothing.
    static std::optional<AgentLink> parse(std::string_view url);

    Uuid id;
    std::optional<double> time;

    bool operator==(const AgentLink&) const = default;
};

} // namespace orvane
