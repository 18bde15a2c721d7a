/*
 * Keeps the access log as one JSON object per line, reached through a LockedLog that holds a lock
 * file beside it. An entry is cut and encoded by lineFor(), then added at the end by appendLine(),
 * or written together with the newest lines once the size limit would be passed. append() turns
 * failures into false, while entries() and clear() let them out as AudioFailure::audit.
 */
#include "agent_share/AgentShareAccessLog.h"

#include "agent_share/ShareRecords.h"
#include "agent_share/SharedDirectory.h"
#include "agent_share/audio/AudioFailure.h"
#include "base/Json.h"
#include "base/Task.h"
#include "base/Text.h"
#include "platform/files/Files.h"

#include <unistd.h>

namespace orvane::AgentShareAccessLog {

namespace {

constexpr auto sizeLimit = AgentShareLimits::accessLogMaximumBytes;

// O_NOFOLLOW makes a symbolic link under this name fail to open, and O_NONBLOCK keeps a FIFO from
// stalling the open before S_ISREG refuses it. The checks run on the open descriptor, so they hold
// for the very file that is used afterwards.
FileDescriptor openChecked(const FileDescriptor& folder, const std::string& name, int flags) {
    auto file = folder.openAt(name, flags | O_NONBLOCK | O_NOFOLLOW);
    const auto status = file.status();
    require(S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == geteuid(), AudioFailure::audit);
    require((status.st_mode & 07777) == privateFileMode || fchmod(file.get(), privateFileMode) == 0,
            AudioFailure::audit);
    return file;
}

constexpr auto lockName = ".access.lock";

// The errno stays with the log's own code, so that the user can be told why the log could not be changed.
[[noreturn]] void failAudit(const std::exception& error) {
    if (const int number = errnoOf(error))
        throw SystemFailure(AudioFailure::audit, number);
    throw Error(AudioFailure::audit);
}

template <typename Step>
auto audited(Step&& step) {
    try {
        return step();
    } catch (const std::system_error& error) {
        failAudit(error);
    }
}

// Nothing where a folder that cannot be written has no lock file: nothing was ever logged there.
std::optional<FileDescriptor> openLock(const FileDescriptor& folder, bool reading) {
    try {
        return openChecked(folder, lockName, O_RDWR | O_CREAT);
    } catch (const std::system_error& error) {
        if (!reading || !isReadOnlyFileSystem(error))
            throw;
    }
    // Where this process sees the folder read-only, another may still append to it, and a shared file lock holds
    // through a descriptor that only reads.
    try {
        return openChecked(folder, lockName, O_RDONLY);
    } catch (const std::system_error& error) {
        if (errnoOf(error) != ENOENT)
            throw;
        return std::nullopt;
    }
}

// The lock has a file of its own because clear() removes the log, and a lock on a removed file
// would not hold back a process that creates a new one. `folder` must stay declared before `lock`,
// which is opened through it.
struct LockedLog {
    explicit LockedLog(const Path& directory, bool reading = false)
        : folder(openSharedDirectory(directory)), lock(openLock(folder, reading)) {
        if (lock)
            lock->lock();
    }

    FileDescriptor open(int flags) const { return openChecked(folder, AgentShareFormat::accessLogName, flags); }

    FileDescriptor folder;
    std::optional<FileDescriptor> lock;
};

std::string readSpan(const FileDescriptor& file, std::int64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    bytes.resize(file.readAt(bytes, offset));
    return bytes;
}

std::string lineFor(AgentShareAccessEntry entry) {
    entry.client.resize(text::prefix(entry.client, 80).size());
    entry.tool.resize(text::prefix(entry.tool, 40).size());
    entry.recordingIDs.resize(std::min<std::size_t>(entry.recordingIDs.size(), 50));
    if (entry.query)
        entry.query->resize(text::prefix(*entry.query, 200).size());
    return encodeJsonInOrder(entry) + "\n";
}

// The newest whole lines that leave room for `needed` bytes. Half the log goes, so that trimming is rare.
std::string newestLines(const FileDescriptor& file, std::size_t needed) {
    // `needed` must not exceed sizeLimit, which appendLine() checks first, or the subtraction
    // would wrap. A line of 300 bytes keeps 524288 bytes, one of 600000 only 448576.
    const auto kept = std::min(sizeLimit - needed, sizeLimit / 2);
    const auto tail = readSpan(file, file.size() - static_cast<std::int64_t>(kept), kept);
    // The cut can fall inside a line, so everything up to the first newline goes; without a
    // newline nothing is kept.
    const auto lineEnd = tail.find('\n');
    return lineEnd == std::string::npos ? "" : tail.substr(lineEnd + 1);
}

void appendLine(const std::string& line, const Path& directory) {
    require(line.size() <= sizeLimit, AudioFailure::audit);
    const LockedLog log(directory);
    const auto file = log.open(O_RDWR | O_APPEND | O_CREAT);
    const auto size = file.size();
    if (static_cast<std::size_t>(size) + line.size() > sizeLimit)
        return replaceFile(directory / AgentShareFormat::accessLogName, newestLines(file, line.size()) + line);
    // A write that fails part way would leave a piece of a line for the next entry to run on to.
    // This cuts it off while the lock is still held, since `log` is destroyed later.
    ScopeExit cutBack([&] { std::ignore = ftruncate(file.get(), size); });
    file.write(line);
    cutBack.dismiss();
}

} // namespace

bool append(AgentShareAccessEntry entry, const Path& directory) {
    return outcomeOf([&] { appendLine(lineFor(std::move(entry)), directory); }).has_value();
}

std::vector<AgentShareAccessEntry> entries(const Path& directory) {
    const auto content = audited([&]() -> std::string {
        const LockedLog log(directory, /*reading=*/true);
        try {
            return readSpan(log.open(O_RDONLY), 0, sizeLimit);
        } catch (const std::system_error& error) {
            // Only a missing log counts as empty. A missing folder already fails in LockedLog,
            // outside this try.
            if (errnoOf(error) != ENOENT)
                throw;
            return {};
        }
    });
    std::vector<AgentShareAccessEntry> result;
    for (const auto line : text::split(content, "\n"))
        if (auto entry = outcomeOf([&] { return decodeJson<AgentShareAccessEntry>(line); }))
            result.push_back(std::move(*entry));
    return result;
}

void clear(const Path& directory) {
    // The temporary LockedLog lives to the end of the full expression, so the lock covers the
    // removal.
    audited([&] { removeFileAt(LockedLog(directory).folder, AgentShareFormat::accessLogName); });
}

} // namespace orvane::AgentShareAccessLog
