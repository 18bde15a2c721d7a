// Lines of one MCP session, as an agent's client sends them, against a small share store.
#include "agent_share/mcp/MCPServer.h"
#include "agent_share/store/AgentShareWriter.h"

#include <cstdlib>

using namespace orvane;

namespace {

Path makeStore() {
    char pattern[] = "/tmp/fuzz-mcp-XXXXXX";
    const Path directory = mkdtemp(pattern);
    ShareSnapshot snapshot;
    snapshot.projects = {{"P", "项目", {"/src/atlas"}}};
    for (int index = 0; index < 3; ++index) {
        ShareRecording recording{Uuid::random().string(), index ? "meeting" : "note", "周会", Date{1.7e9 + index}};
        recording.projectID = index == 1 ? std::optional<std::string>("P") : std::nullopt;
        recording.duration = 30;
        recording.segments = {{0, 1.5, "小林", "预算已经批准"}, {1.5, 3, std::nullopt, "下周发布"}};
        snapshot.recordings.push_back(std::move(recording));
    }
    AgentShareWriter::write(snapshot, {}, {directory, 1});
    return directory;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Path directory = makeStore();
    MCPServer server(directory, {.workingDirectory = "/src/atlas/app"}, "fuzz");
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Any line gets its answer: an exception here would end the program in the middle of the agent's session.
    for (std::size_t start = 0; start <= input.size();) {
        const auto end = std::min(input.find('\n', start), input.size());
        server.handleLine(input.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
