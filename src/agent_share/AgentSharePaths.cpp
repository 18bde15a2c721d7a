/*
 * Finds the project a folder belongs to by comparing paths as text. contains() and project() work
 * on the form that normalize() gives, and only canonical() asks the file system, so symbolic links
 * count only where a path went through it first.
 */
#include "agent_share/AgentSharePaths.h"

#include "base/Text.h"

#include <filesystem>

namespace orvane::AgentSharePaths {

std::optional<std::string> normalize(std::string_view path) {
    path = text::trim(path);
    if (!path.starts_with('/') || text::containsScalar(path, text::isControl))
        return std::nullopt;
    std::vector<std::string_view> pieces;
    for (const auto piece : text::split(path, "/")) {
        if (!isOneOf(piece, "", ".", ".."))
            pieces.push_back(piece);
        else if (piece == ".." && !pieces.empty())
            pieces.pop_back();
    }
    return "/" + text::join(pieces, "/");
}

std::string canonical(const std::string& path) {
    std::error_code missing;
    const auto real = std::filesystem::canonical(path, missing);
    // System calls end a path at its first NUL, so `real` could then name a different, shorter
    // path.
    return missing || path.contains('\0') ? normalize(path).value_or(path) : real.native();
}

bool contains(std::string_view root, std::string_view path) {
    const auto outer = normalize(root);
    const auto inner = normalize(path);
    // The added slash keeps "/a/b" from containing "/a/bc"; "/" needs its own case, as "//" would
    // match nothing.
    return outer && inner && (outer == "/" || inner == outer || inner->starts_with(*outer + "/"));
}

std::optional<ShareProjectSummary> project(std::string_view directory,
                                           const std::vector<ShareProjectSummary>& projects) {
    const ShareProjectSummary* best = nullptr;
    std::size_t bestLength = 0;
    bool tied = false;
    for (const auto& candidate : projects)
        for (const auto& root : candidate.paths) {
            const auto length = contains(root, directory) ? normalize(root)->size() : 0;
            if (length > bestLength) {
                best = &candidate;
                bestLength = length;
                tied = false;
            } else if (best && length == bestLength && candidate.id != best->id) {
                tied = true;
            }
        }
    return best && !tied ? std::optional(*best) : std::nullopt;
}

} // namespace orvane::AgentSharePaths
