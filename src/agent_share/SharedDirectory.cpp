#include "agent_share/SharedDirectory.h"

#include "agent_share/ShareRecords.h"
#include "base/ScopeExit.h"
#include "base/Task.h"
#include "platform/files/Places.h"

#include <unistd.h>

#include <thread>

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

FileDescriptor holdApplicationPresence(const Path& directory) {
    constexpr int tries = 100;
    auto lock =
        openSharedDirectory(directory).openAt(AgentShareFormat::presenceLockName, O_RDWR | O_CREAT | O_NOFOLLOW);
    // Bounded, since another application on the same home would hold it for good.
    for (int attempt = 1; !lock.tryLock(); ++attempt) {
        if (attempt == tries)
            throw std::system_error(EWOULDBLOCK, std::generic_category(), "the application's presence is held");
        std::this_thread::sleep_for(10ms);
    }
    return lock;
}

namespace {

std::optional<FileDescriptor> openPresence(const Path& directory) {
    auto opened = outcomeOf([&] {
        return openSharedDirectory(directory).openAt(AgentShareFormat::presenceLockName, O_RDONLY | O_NOFOLLOW);
    });
    return opened ? std::optional(std::move(*opened)) : std::nullopt;
}

} // namespace

bool applicationRuns(const Path& directory) {
    const auto lock = openPresence(directory);
    return lock && !outcomeOf([&] { return lock->tryLock(FileDescriptor::Lock::shared); }).value_or(true);
}

void whileNoApplicationRuns(const Path& directory, const std::function<void()>& step) {
    // Without the file, no application of this installation has run.
    const auto lock = openPresence(directory);
    if (lock)
        lock->lock(FileDescriptor::Lock::shared);
    step();
}

} // namespace orvane
