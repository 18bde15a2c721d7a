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

FileDescriptor openChecked(const FileDescriptor& folder, const std::string& name, int flags) {
    auto file = folder.openAt(name, flags | O_NONBLOCK | O_NOFOLLOW);
    const auto status = file.status();
    require(S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == geteuid(), AudioFailure::audit);
    require((status.st_mode & 07777) == privateFileMode || fchmod(file.get(), privateFileMode) == 0,
            AudioFailure::audit);
    return file;
}

struct LockedLog {
    explicit LockedLog(const Path& directory)
        : folder(openSharedDirectory(directory)), lock(openChecked(folder, ".access.lock", O_RDWR | O_CREAT)) {
        lock.lock();
    }

    FileDescriptor open(int flags) const { return openChecked(folder, AgentShareFormat::accessLogName, flags); }

    FileDescriptor folder;
    FileDescriptor lock;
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
    const auto kept = std::min(sizeLimit - needed, sizeLimit / 2);
    const auto tail = readSpan(file, file.size() - static_cast<std::int64_t>(kept), kept);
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
    ScopeExit cutBack([&] { std::ignore = ftruncate(file.get(), size); });
    file.write(line);
    cutBack.dismiss();
}

} // namespace

bool append(AgentShareAccessEntry entry, const Path& directory) {
    return outcomeOf([&] { appendLine(lineFor(std::move(entry)), directory); }).has_value();
}

std::vector<AgentShareAccessEntry> entries(const Path& directory) {
    const auto content = outcomeOf([&] { return readSpan(LockedLog(directory).open(O_RDONLY), 0, sizeLimit); });
    std::vector<AgentShareAccessEntry> result;
    if (content)
        for (const auto line : text::split(*content, "\n"))
            if (auto entry = outcomeOf([&] { return decodeJson<AgentShareAccessEntry>(line); }))
                result.push_back(std::move(*entry));
    return result;
}

void clear(const Path& directory) {
    const auto removed = outcomeOf([&] { removeFileAt(LockedLog(directory).folder, AgentShareFormat::accessLogName); });
    require(removed.has_value(), AudioFailure::audit);
}

} // namespace orvane::AgentShareAccessLog
