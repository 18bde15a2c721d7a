#include "agent_share/mcp/OrvaneMCPCommand.h"

#include <csignal>
#include <ios>

int main(int argc, char** argv) {
    // An agent that goes away ends the session through a failed write.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    return orvane::OrvaneMCPCommand::run({argv + 1, argv + argc});
}
