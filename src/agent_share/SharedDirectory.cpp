#include "agent_share/SharedDirectory.h"

#include "base/ScopeExit.h"
#include "platform/files/Places.h"

#include <unistd.h>

namespace orvane {

std::optional<Path> sharedDirectory() {
    constexpr std::string_view group = ORVANE_AGENT_SHARE_GROUP;
    return group.empty() ? std::nullopt : std::optional(places::home() / ".local/share" / group);
}

Path mcpProgram() {
    return places::bundle() / "bin/orvane-mcp";
}

bool hasRunnableMcpProgram() {
    return access(mcpProgram().c_str(), X_OK) == 0 && std::filesystem::is_regular_file(mcpProgram());
}

Path agentProgram() {
    return hasRunnableMcpProgram() ? mcpProgram() : Path(ORVANE_INSTALL_PREFIX) / "bin/orvane-mcp";
}

FileDescriptor openSharedDirectory(const Path& directory) {
    return FileDescriptor::open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

void checkWritable(const Path& directory) {
    constexpr auto probe = ".orvane-write-check";
    const auto folder = openSharedDirectory(directory);
    const auto file = folder.openAt(probe, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    const ScopeExit removal([&] { unlinkat(folder.get(), probe, 0); });
    // A whole page: on a full disk an empty file can still be made.
    file.write(std::string(4096, '\0'));
}

} // namespace orvane
