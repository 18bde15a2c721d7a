#pragma once

#include "agent_share/AgentShareAccessLog.h"
#include "agent_share/store/AgentShareReader.h"

namespace orvane {

// The two forms of a tool's answer. A tool that fails still answers; it never causes a JSON-RPC error.
Json toolResult(const Json& payload);
Json toolError(std::string_view message);

// One call of a tool: its loosely typed arguments, the store, and the access log.
class ToolCall {
public:
    ToolCall(std::string_view tool, const Json& arguments, std::string_view client, const AgentShareReader& reader)
        : tool_(tool), arguments_(arguments), client_(client), reader_(reader) {}

    std::string_view tool() const { return tool_; }
    const AgentShareReader& reader() const { return reader_; }

    // A JSON null counts as given.
    bool has(std::string_view name) const;
    bool hasOnly(std::initializer_list<std::string_view> names) const;

    // Each is absent unless the argument has that type. An integer is truncated, and stops at its limits.
    std::optional<std::string> text(std::string_view name) const;
    std::optional<bool> boolean(std::string_view name) const;
    std::optional<double> number(std::string_view name) const;
    std::optional<std::int64_t> integer(std::string_view name) const;
    // A local day, read as its start or its end, or an ISO 8601 time. Any other text is an invalid argument.
    std::optional<Date> date(std::string_view name, bool endOfDay) const;

    // Adds the time, client and tool to `entry` and appends it. Its query is kept only if the user allows that.
    bool log(AgentShareAccessEntry entry) const;

private:
    std::string_view tool_;
    const Json& arguments_;
    std::string_view client_;
    const AgentShareReader& reader_;
};

} // namespace orvane
