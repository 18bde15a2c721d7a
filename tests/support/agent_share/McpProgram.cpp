/*
 * Runs orvane-mcp in a child process and turns what it prints into values a test can check. runMcp
 * gathers one run's status, output and errors; callMcpTool puts a single request line through it,
 * while callThroughClient leaves the starting of the program to a Node client. Both kinds of run
 * block a thread of their own while the caller awaits them. payloadOf and refusalOf then take
 * apart the tool results that come back.
 */
#include "support/agent_share/McpProgram.h"

#include "agent_share/SharedDirectory.h"
#include "base/Json.h"
#include "base/Worker.h"
#include "platform/files/Files.h"
#include "platform/files/Places.h"
#include "support/base/Testing.h"

namespace orvane::test {

ProgramResult runMcp(const std::vector<std::string>& arguments, std::string_view input) {
    return await(runOnOwnThread([&] {
        const TemporaryFolder folder;
        auto command = arguments;
        command.insert(command.begin(), mcpProgram());
        ChildProcess child(command, {.environment = {{"HOME", places::home()}},
                                     .inheritEnvironment = false,
                                     .pipeInput = true,
                                     .pipeOutput = true,
                                     .errorFile = folder / "errors"});
        // The input is written from a second thread, since a program that fills its output pipe
        // before it has read all its input would otherwise leave both sides waiting. The outcome
        // of the write is ignored, as a program may end without reading everything. Closing the
        // input gives the program its end of file.
        const std::jthread writer([&] {
            std::ignore = outcomeOf([&] { child.input().write(input); });
            child.input().close();
        });
        auto output = child.readOutput();
        // Braces evaluate from left to right, so the errors are read after the program has ended
        // and are complete.
        return ProgramResult{child.wait(), std::move(output), readFile(folder / "errors")};
    }));
}

Json callMcpTool(std::string_view name, const Json& arguments) {
    const Json request{{"id", 1}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", arguments}}}};
    return parseJson(runMcp({}, writeJson(request) + "\n").output).at("result");
}

Json callThroughClient(const std::string& program, const Path& root, const Json& calls) {
    return await(runOnOwnThread([&] {
        ChildProcess client(
            {"node", ORVANE_SOURCE_DIR "/tests/agent_share/client.mjs", program, root.string(), writeJson(calls)},
            {.pipeOutput = true});
        const std::string output = client.readOutput();
        // The wait follows the reading: a client with more output than the pipe holds could not
        // end before it is read.
        if (client.wait() != 0)
            throw std::runtime_error("the MCP client failed with " + program + ": " + output);
        return parseJson(output);
    }));
}

Json payloadOf(const Json& result) {
    EXPECT_FALSE(field<bool>(result, "isError")) << result;
    return result.value("structuredContent", Json::object());
}

std::string refusalOf(const Json& result) {
    if (!field<bool>(result, "isError"))
        return "not refused";
    const auto* payload = findMember(result, "structuredContent");
    return payload ? field<std::string>(*payload, "code") : field<std::string>(result.at("content").at(0), "text");
}

} // namespace orvane::test
