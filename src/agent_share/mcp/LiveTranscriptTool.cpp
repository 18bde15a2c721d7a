#include "agent_share/live/LiveTranscriptHost.h"
#include "agent_share/mcp/Tools.h"
#include "base/Json.h"
#include "base/Task.h"

namespace orvane {

namespace {

std::optional<std::size_t> limitOf(const ToolCall& call) {
    if (!call.has("limit"))
        return LiveExcerpt::lineLimit;
    const double limit = call.number("limit").value_or(0);
    if (limit < 1 || limit > LiveExcerpt::lineLimit || limit != std::trunc(limit))
        return std::nullopt;
    return static_cast<std::size_t>(limit);
}

std::string readFailureText(const std::exception& error) {
    const auto* refusal = dynamic_cast<const AgentShareReadError*>(&error);
    if (!refusal || !refusal->status())
        return "没有可读的实时转写。请确认 Orvane 正在实时转写且本场已允许 Agent 读取。";
    if (refusal->status()->state == AgentShareStatus::State::notConfigured)
        return "尚未配置 Agent 接入。请检查 Orvane 设置中的会议共享与本场授权，无需共享历史录音。";
    return refusal->what();
}

// The index of the first line to show; nothing when the cursor has expired.
std::optional<std::size_t> firstLine(const LiveExcerpt& excerpt, const std::optional<Uuid>& cursor, std::size_t limit) {
    const auto& lines = excerpt.lines;
    if (!cursor)
        return lines.size() - std::min(lines.size(), limit);
    if (cursor == excerpt.startCursor && excerpt.truncated == false)
        return 0;
    const auto found = std::ranges::find(lines, cursor, &LiveExcerpt::Line::id);
    if (found == lines.end())
        return std::nullopt;
    return found - lines.begin() + 1;
}

Json pageOf(const LiveExcerpt& excerpt, const std::optional<Uuid>& cursor, std::size_t first, std::size_t limit) {
    const auto rest = std::span(excerpt.lines).subspan(first);
    const auto page = rest.first(std::min(rest.size(), limit));
    const char* status = page.empty() ? "unchanged" : "ready";
    Json payload{{"notice", AgentShareFormat::dataNotice}, {"source", "live"},
                 {"session", toJson(excerpt.session)},     {"segments", toJson(page)},
                 {"hasMore", page.size() < rest.size()},   {"status", excerpt.lines.empty() ? "waiting" : status}};
    if (excerpt.truncated)
        payload["truncated"] = *excerpt.truncated || (!cursor && first > 0);
    if (!page.empty() && page.back().id)
        setField(payload, "nextCursor", page.back().id);
    else
        setField(payload, "nextCursor", cursor ? cursor : excerpt.startCursor);
    return payload;
}

} // namespace

Json callLiveTranscriptTool(const ToolCall& call) {
    const auto limit = limitOf(call);
    if (!limit || !call.hasOnly({"limit", "cursor"}))
        return toolError("只接受 limit（1 到 80 的整数）和可选的 cursor。");
    const auto cursor = call.text("cursor").and_then(Uuid::parse);
    if (call.has("cursor") && !cursor)
        return toolError("cursor 必须是上次返回的 nextCursor。");

    const auto excerpt = outcomeOf([&] { return LiveSocket::readExcerpt(call.reader()); });
    if (!excerpt)
        return toolError(readFailureText(exceptionOf(excerpt.error())));
    const auto first = firstLine(*excerpt, cursor, *limit);
    if (!first)
        return toolError("实时游标已失效，可能存在缺口或本场已变化。请先确认本场，再不带 cursor 读取最近摘录。");
    call.log({.recordingIDs = {excerpt->session.string()}});
    return toolResult(pageOf(*excerpt, cursor, *first, *limit));
}

} // namespace orvane
