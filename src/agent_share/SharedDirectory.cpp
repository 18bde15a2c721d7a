#include "agent_share/SharedDirectory.h"

#include "agent_share/ShareRecords.h"
#include "base/Log.h"
#include "base/ScopeExit.h"
#include "base/Task.h"
#include "base/Uuid.h"
#include "platform/files/Files.h"
#include "platform/files/Places.h"

#include <fmt/format.h>
#include <sys/statvfs.h>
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

void withdrawEntry(const Path& directory, const FileDescriptor& folder, const std::string& name) {
    const auto status = statusAt(folder, name);
    if (!status)
        return;
    // Only files are ever put there: anything else is removed as it stands, or fails to be.
    if (!S_ISREG(status->st_mode)) {
        removeFileAt(folder, name);
        return;
    }
    try {
        const auto shared = openSharedDirectory(directory);
        makeFolderAt(shared, AgentShareFormat::withdrawnFolderName);
        const auto withdrawn =
            shared.openAt(AgentShareFormat::withdrawnFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        renameExclusive(folder, name, withdrawn, fmt::format("{}-{}", Uuid::random(), name));
    } catch (const std::system_error&) {
        // A removal also works where nothing can be made, as on a full disk; an entry already gone is no failure.
        removeFileAt(folder, name);
    }
}

void removeWithdrawn(const Path& directory) {
    if (std::error_code ignored; !std::filesystem::exists(directory / AgentShareFormat::withdrawnFolderName, ignored))
        return;
    const bool removed = bestEffort("sharing", [&] {
        const auto shared = openSharedDirectory(directory);
        const auto withdrawn =
            shared.openAt(AgentShareFormat::withdrawnFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        for (const auto& name : listFolder(withdrawn))
            removeFileAt(withdrawn, name);
    });
    if (!removed)
        logError("sharing", "The files taken out of agents' reach could not all be removed");
}

namespace {

std::optional<FileDescriptor> openPresence(const FileDescriptor& folder, int flags) {
    try {
        return folder.openAt(AgentShareFormat::presenceLockName, flags | O_NOFOLLOW);
    } catch (const std::system_error& error) {
        if (error.code().value() != ENOENT)
            throw;
        return std::nullopt;
    }
}

// Whether `lock` is the file that the shared directory has under the presence lock's name now.
bool isInPlace(const FileDescriptor& folder, const FileDescriptor& lock) {
    const auto named = statusAt(folder, AgentShareFormat::presenceLockName);
    return named && isSameFile(*named, lock.status());
}

// A lock file that appears only once it is locked, so that no orvane-mcp can take it for one that nobody holds.
std::optional<FileDescriptor> placeLockedPresence(const FileDescriptor& folder) {
    const auto name = fmt::format(".orvane.lock.{}.tmp", Uuid::random());
    auto lock = folder.openAt(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
    const ScopeExit removal([&] { unlinkat(folder.get(), name.c_str(), 0); });
    lock.lock();
    try {
        renameExclusive(folder, name, folder, AgentShareFormat::presenceLockName);
    } catch (const std::system_error& error) {
        if (error.code().value() != EEXIST)
            throw;
        return std::nullopt;
    }
    return lock;
}

} // namespace

FileDescriptor holdApplicationPresence(const Path& directory) {
    constexpr int tries = 100;
    const auto folder = openSharedDirectory(directory);
    // Bounded, since another application on the same home would hold it for good.
    for (int attempt = 1;; ++attempt) {
        auto lock = openPresence(folder, O_RDWR);
        if (!lock)
            lock = placeLockedPresence(folder);
        else if (!lock->tryLock() || !isInPlace(folder, *lock))
            lock.reset();
        if (lock)
            return std::move(*lock);
        if (attempt == tries)
            throw std::system_error(EWOULDBLOCK, std::generic_category(), "the application's presence is held");
        std::this_thread::sleep_for(10ms);
    }
}

bool holdsPresence(const Path& directory, const FileDescriptor& lock) {
    return outcomeOf([&] { return isInPlace(openSharedDirectory(directory), lock); }).value_or(false);
}

namespace {

// A shared lock on the file in place, which proves that no application runs for as long as it is held: none can
// then lock that file, nor put another in its place. Nothing where that cannot be proved, as while the file is
// missing or the file system refuses locks.
std::optional<FileDescriptor> proveNoApplication(const Path& directory) {
    auto proof = outcomeOf([&]() -> std::optional<FileDescriptor> {
        const auto folder = openSharedDirectory(directory);
        auto lock = openPresence(folder, O_RDONLY);
        if (!lock || !lock->tryLock(FileDescriptor::Lock::shared) || !isInPlace(folder, *lock))
            return std::nullopt;
        return lock;
    });
    return proof ? std::move(*proof) : std::nullopt;
}

} // namespace

bool isOnReadOnlyMount(const Path& directory) {
    struct statvfs volume{};
    return statvfs(directory.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
}

bool applicationRuns(const Path& directory) {
    return !proveNoApplication(directory);
}

bool ifNoApplicationRuns(const Path& directory, const std::function<void()>& step) {
    const auto proof = proveNoApplication(directory);
    if (proof)
        step();
    return proof.has_value();
}

} // namespace orvane
