#include "agent_share/mcp/Tools.h"
#include "base/Json.h"
#include "base/Text.h"

#include <fmt/format.h>

namespace orvane {

namespace {

Json withNotice(Json payload) {
    payload["notice"] = AgentShareFormat::dataNotice;
    return toolResult(payload);
}

Json listProjects(const ToolCall& call, const ProjectScope& scope) {
    const auto projects = call.reader().projects();
    const auto choice = scope.defaultProject(projects);
    return withNotice({{"defaultProject", choice ? toJson(choice->project) : Json()},
                       {"defaultScopeSource", choice ? choice->source : "all"},
                       {"projects", toJson(projects)},
                       {"clientRoots", toJson(scope.roots)},
                       {"workingDirectory", toJson(scope.workingDirectory)}});
}

Json unknownProject(std::string_view name, const std::vector<ShareProjectSummary>& projects) {
    std::vector<std::string> available;
    for (const auto& project : projects)
        available.push_back(fmt::format("{}（{}）", project.name, project.id));
    return toolError(fmt::format("没有名为「{}」的已授权项目。可用项目：{}", name, text::join(available, "、")));
}

Json search(const ToolCall& call, const ProjectScope& scope) {
    const auto projects = call.reader().projects();
    ShareSearchQuery query{.text = call.text("query").value_or(""),
                           .kind = call.text("kind"),
                           .from = call.date("from", false),
                           .to = call.date("to", true),
                           .limit = call.integer("limit"),
                           .cursor = call.integer("cursor")};

    std::optional<ProjectScope::Choice> choice;
    if (const auto name = call.text("project").value_or(""); !name.empty()) {
        const auto project = findProject(name, projects);
        if (!project)
            return unknownProject(name, projects);
        choice = {*project, "argument"};
    } else if (call.boolean("all_projects") != true && call.number("all_projects") != 1) {
        choice = scope.defaultProject(projects);
    }
    if (choice)
        query.projectIDs = std::vector{choice->project.id};

    const auto page = call.reader().search(query);
    AgentShareAccessEntry entry{.query = call.text("query")};
    for (const auto& hit : page.hits)
        entry.recordingIDs.push_back(hit.id);
    call.log(std::move(entry));

    const auto shownScope =
        choice ? Json{{"type", "project"}, {"project", toJson(choice->project)}, {"source", choice->source}}
               : Json{{"type", "all"}};
    return withNotice({{"scope", shownScope},
                       {"hits", toJson(page.hits)},
                       {"nextCursor", toJson(page.nextCursor)},
                       {"total", page.total}});
}

std::string requiredId(const ToolCall& call) {
    auto id = call.text("id").value_or("");
    if (id.empty())
        throw AgentShareReadError::invalidArgument("缺少 id");
    return id;
}

Json getRecording(const ToolCall& call) {
    const auto detail = call.reader().recording(requiredId(call));
    call.log({.recordingIDs = {detail.id}});
    return withNotice(toJson(detail));
}

Json getTranscript(const ToolCall& call) {
    const auto page = call.reader().transcript(requiredId(call), call.integer("cursor").value_or(0),
                                               call.number("start_seconds"), call.number("end_seconds"));
    call.log({.recordingIDs = {page.recordingID}});
    return withNotice(toJson(page));
}

} // namespace

Json callTextTool(const ToolCall& call, const ProjectScope& scope) {
    try {
        if (call.tool() == "list_projects")
            return listProjects(call, scope);
        if (call.tool() == "search")
            return search(call, scope);
        return call.tool() == "get_recording" ? getRecording(call) : getTranscript(call);
    } catch (const AgentShareReadError& error) {
        return toolError(error.what());
    } catch (const std::exception&) {
        return toolError("读取失败。");
    }
}

} // namespace orvane
