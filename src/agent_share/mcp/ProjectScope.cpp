#include "agent_share/mcp/ProjectScope.h"

#include "base/Text.h"

namespace orvane {

namespace {

// The one project that the folders lie in. Folders outside every project do not count.
std::optional<ShareProjectSummary> commonProject(const std::vector<std::string>& folders,
                                                 const std::vector<ShareProjectSummary>& projects) {
    std::optional<ShareProjectSummary> common;
    for (const auto& folder : folders)
        if (auto found = AgentSharePaths::project(AgentSharePaths::canonical(folder), projects)) {
            if (common && common->id != found->id)
                return std::nullopt;
            common = std::move(found);
        }
    return common;
}

} // namespace

std::optional<ProjectScope::Choice>
ProjectScope::defaultProject(const std::vector<ShareProjectSummary>& projects) const {
    const auto from = [](std::string_view source, const std::optional<ShareProjectSummary>& project) {
        return project ? std::optional(Choice{*project, source}) : std::nullopt;
    };
    if (!explicitProject.empty())
        return from("configuration", findProject(explicitProject, projects));
    if (roots && !roots->empty())
        return from("roots", commonProject(*roots, projects));
    return workingDirectory ? from("workingDirectory", commonProject({*workingDirectory}, projects)) : std::nullopt;
}

std::optional<ShareProjectSummary> findProject(std::string_view idOrName,
                                               const std::vector<ShareProjectSummary>& projects) {
    const auto fold = [](std::string_view name) { return text::composed(text::caseFolded(name)); };
    std::vector<ShareProjectSummary> named;
    for (const auto& project : projects) {
        if (project.id == idOrName)
            return project;
        if (fold(project.name) == fold(idOrName))
            named.push_back(project);
    }
    return named.size() == 1 ? std::optional(named.front()) : std::nullopt;
}

} // namespace orvane
