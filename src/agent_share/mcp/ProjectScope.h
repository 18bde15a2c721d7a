#pragma once

#include "agent_share/AgentSharePaths.h"

namespace orvane {

// What the server knows of where its agent works, and so which project a search means by default.
struct ProjectScope {
    struct Choice {
        ShareProjectSummary project;
        // "configuration", "roots" or "workingDirectory".
        std::string_view source;
    };

    // The value of --project.
    std::string explicitProject;
    // As the client last reported them.
    std::optional<std::vector<std::string>> roots;
    std::optional<std::string> workingDirectory;

    // The first of the three that is given decides alone.
    std::optional<Choice> defaultProject(const std::vector<ShareProjectSummary>& projects) const;
};

// The project with that id, or else the only one with that name in any case.
std::optional<ShareProjectSummary> findProject(std::string_view idOrName,
                                               const std::vector<ShareProjectSummary>& projects);

} // namespace orvane
