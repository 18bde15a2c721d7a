/*
 * Times orvane-mcp against two references: its start against a bare Node server, and its search
 * against the same store queried directly through SQLite. Both measurements talk to the server
 * through one request helper over its pipes. The start is measured first, then the large store is
 * written, which has to happen before the searches read it.
 */
#include "agent_share/SharedDirectory.h"
#include "agent_share/store/AgentShareWriter.h"
#include "base/Json.h"
#include "platform/database/SQLiteDatabase.h"
#include "platform/files/Files.h"
#include "platform/process/ChildProcess.h"
#include "support/Bench.h"

#include <fmt/format.h>

using namespace orvane;

namespace {

// Node gets this text on its command line and must treat it as a module, since it uses import and
// a top-level await.
constexpr auto emptyServer = R"(
    import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
    import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
    await new McpServer({ name: "empty", version: "1" }).connect(new StdioServerTransport());)";

void exchange(ChildProcess& server, std::string_view method, const Json& params) {
    server.input().write(writeJson({{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}) + "\n");
    std::array<char, 65536> piece;
    // The count starts at 0 so that a read comes before the first look at the buffer. A reply
    // longer than the buffer arrives in pieces, each overwriting the last, and the loop ends at a
    // piece whose final byte is a newline.
    for (std::size_t count = 0; count == 0 || piece[count - 1] != '\n';)
        if ((count = server.output().readSome(piece)) == 0)
            throw std::runtime_error("the server ended");
}

double secondsToInitialize(const std::vector<std::string>& command) {
    return bench::fastest(9, [&] {
        // Created inside the timed function, so each run pays for a new process, and for its
        // teardown too.
        ChildProcess server(command, {.pipeInput = true, .pipeOutput = true});
        exchange(server, "initialize",
                 {{"protocolVersion", "2025-06-18"},
                  {"capabilities", Json::object()},
                  {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
    });
}

ShareSnapshot largeSnapshot() {
    ShareSnapshot snapshot;
    for (int index = 0; index < 1000; ++index) {
        ShareRecording recording{Uuid::random().string(), "meeting", fmt::format("周会 {}", index), {60.0 * index}};
        // 1,000 recordings of 300 segments make 300,000. The longer phrase is in every thirtieth,
        // from seq 0 to 270, so 10 in each recording and 10,000 in all.
        for (int seq = 0; seq < 300; ++seq)
            recording.segments.push_back({seq, seq + 1, std::nullopt,
                                          fmt::format("第 {} 项，我们下周讨论{}的安排和负责人。", index * seq,
                                                      seq % 30 == 0 ? "预算评审" : "产品发布")});
        snapshot.recordings.push_back(std::move(recording));
    }
    return snapshot;
}

// The queries, each run to its last row on a connection of its own, with every row written out as a shell prints it.
// The system's sqlite3 cannot read the store's search indexes, which its older SQLite does not know.
void runQueries(const Path& store, std::string_view queries) {
    SQLiteDatabase db(store, SQLiteDatabase::Access::readOnly);
    std::string printed;
    // The text is cut at every "; ", so no query may hold that sequence, even inside a literal.
    for (const auto query : std::views::split(queries, std::string_view("; ")))
        for (const auto& row : db.rows(std::string_view(query.begin(), query.end()))) {
            for (const auto& value : row.values())
                std::visit(
                    [&](const auto& each) {
                        using T = std::decay_t<decltype(each)>;
                        if constexpr (std::same_as<T, std::string>)
                            printed += each;
                        else if constexpr (std::same_as<T, std::int64_t> || std::same_as<T, double>)
                            printed += fmt::to_string(each);
                        // Written for every value, so a null or a blob, which prints nothing
                        // itself, still leaves its column separator.
                        printed += '|';
                    },
                    value.storage());
            printed += '\n';
        }
    if (printed.empty())
        throw std::runtime_error("the reference found nothing");
}

// The text in `matching` goes straight after FROM, so it must name the documents table as d and
// may add its own WHERE.
void compareSearch(const Path& store, const std::string& term, std::string_view matching) {
    const auto sql = fmt::format("SELECT r.*, p.name FROM recordings r LEFT JOIN projects p ON p.id=r.project_id "
                                 "ORDER BY r.recorded_at DESC, r.id; "
                                 "SELECT d.recording_id, d.source, d.seq, d.start, d.text FROM {} "
                                 "ORDER BY d.recording_id, d.source='title', d.seq",
                                 matching);
    // Started once, outside the timing; a first call that still waits for the start is dropped by
    // taking the fastest of five.
    ChildProcess server({mcpProgram()}, {.pipeInput = true, .pipeOutput = true});
    bench::reportRatio(
        fmt::format("orvane-mcp: search for {} characters in 300,000", term.size() / 3),
        bench::fastest(5,
                       [&] { exchange(server, "tools/call", {{"name", "search"}, {"arguments", {{"query", term}}}}); }),
        bench::fastest(5, [&] { runQueries(store, sql); }), 2);
}

} // namespace

int main() {
    const TemporaryFolder home;
    // Set before the first lookup of the shared directory and before any server starts, so that
    // all of them work in the temporary home.
    setenv("HOME", home.path().c_str(), 1);
    bench::reportRatio("orvane-mcp: start to the answer to initialize", secondsToInitialize({mcpProgram()}),
                       secondsToInitialize({"node", "--input-type=module", "-e", emptyServer}), 0.25);

    AgentShareWriter::write(largeSnapshot(), {}, {*sharedDirectory(), 1});
    const auto store = *sharedDirectory() / AgentShareFormat::databaseName;
    compareSearch(store, "预算", "docs d WHERE d.text LIKE '%预算%'");
    // The inner double quotes make the term one phrase for MATCH, while the shorter term above is
    // found with LIKE on the text itself.
    compareSearch(store, "预算评审", "docs_fts JOIN docs d ON d.id=docs_fts.rowid WHERE docs_fts MATCH '\"预算评审\"'");
}
