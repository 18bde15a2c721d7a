#pragma once

#include "base/JsonFields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct ShareProjectSummary {
    std::string id;
    std::string name;
    std::vector<std::string> paths;
    std::int64_t noteCount = 0;
    std::int64_t meetingCount = 0;
    ORVANE_JSON_FIELDS(id, name, paths, noteCount, meetingCount)
};

// Which project an agent's working folder belongs to.
namespace AgentSharePaths {

// Without ".", ".." and empty pieces, by the text alone; nothing unless it is an absolute path free of controls.
std::optional<std::string> normalize(std::string_view path);
// The real path where the file system has one, else the normal form, else the text as it is.
std::string canonical(const std::string& path);
bool contains(std::string_view root, std::string_view path);
// The project with the deepest root that contains `directory`; none when two projects tie.
std::optional<ShareProjectSummary> project(std::string_view directory,
                                           const std::vector<ShareProjectSummary>& projects);

} // namespace AgentSharePaths

} // namespace orvane
