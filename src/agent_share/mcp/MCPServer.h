#pragma once

#include "agent_share/mcp/ProjectScope.h"
#include "agent_share/store/AgentShareReader.h"

namespace orvane {

// One Model Context Protocol session: JSON-RPC 2.0, one message to a line, answered in order on one thread.
class MCPServer {
public:
    static constexpr auto unconfiguredReason = "此 orvane-mcp 构建没有配置共享目录，请使用随 Orvane 安装的程序。";

    // Without a shared directory every tool refuses.
    MCPServer(const std::optional<Path>& directory, ProjectScope scope, std::string clientName = "unknown");

    // The lines to send in answer, often none. No input makes it throw.
    std::vector<std::string> handleLine(std::string_view line);

    // The result of the catalogue's tool `name`.
    Json call(std::string_view name, const Json& arguments) const;

private:
    std::optional<Json> handle(const Json& message);
    Json answer(const Json& id, const std::string& method, const Json& params);
    Json initialize(const Json& params);
    std::optional<Json> requestRoots();
    void acceptRoots(const Json& result);

    std::optional<AgentShareReader> reader_;
    ProjectScope scope_;
    std::string clientName_;
    bool clientSupportsRoots_ = false;
    std::int64_t rootsRequestCounter_ = 0;
};

} // namespace orvane
