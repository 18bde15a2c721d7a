#pragma once

#include "base/JsonFields.h"
#include "platform/process/ChildProcess.h"

namespace orvane::test {

struct ProgramResult {
    int status = 0;
    std::string output;
    std::string errors;
};

// Runs the real orvane-mcp to its end, with nothing in its environment but our HOME.
ProgramResult runMcp(const std::vector<std::string>& arguments, std::string_view input = {});

// The result of one tool call, made to a new orvane-mcp. In a Qt test the main loop runs meanwhile.
Json callMcpTool(std::string_view name, const Json& arguments);

// Drives `program` through the official MCP client, which offers the folder `root`, makes `calls` ([{name,
// arguments}]) and gives what it saw: {"tools": [names], "results": [results]}. `program` is a path, or the JSON
// array of a command that starts orvane-mcp. In a Qt test the main loop runs meanwhile.
Json callThroughClient(const std::string& program, const Path& root, const Json& calls);

// The structured content of a result that succeeded; a failure fails the test.
Json payloadOf(const Json& result);
// The code of a failed audio tool, or the sentence of any other failed tool.
std::string refusalOf(const Json& result);

} // namespace orvane::test
