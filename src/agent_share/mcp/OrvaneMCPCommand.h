#pragma once

#include <string>
#include <vector>

namespace orvane::OrvaneMCPCommand {

// The whole of orvane-mcp: serves an agent on standard input and output, or runs one command for a person.
// Returns the exit status: 0, 1 when the store or a tool refuses, 2 for a usage error.
int run(const std::vector<std::string>& arguments);

} // namespace orvane::OrvaneMCPCommand
