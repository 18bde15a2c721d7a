#include "app/library/FolderReader.h"

#include "local/library/MemoStaging.h"

#include <QObject>

#include <pthread.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace orvane {
namespace {

// What the entry points to; a link that points nowhere is listed as the file it would be.
std::optional<FolderEntry> describe(const std::filesystem::directory_entry& entry, const FileKinds& kinds) {
    std::error_code error;
    FolderEntry described{.name = entry.path().filename().native()};
    described.isFolder = entry.is_directory(error);
    if (!described.isFolder && !(kinds && kinds(entry.path().filename())))
        return std::nullopt;
    if (!described.isFolder) {
        const auto size = entry.file_size(error);
        described.size = error ? 0 : std::int64_t(size);
    }
    const auto modified = entry.last_write_time(error);
    if (!error)
        described.modified = modified;
    return described;
}

} // namespace

bool isAudioFileName(const std::filesystem::path& name) {
    try {
        return MemoStaging::isAudio(name);
    } catch (const std::exception&) {
        return false; // An extension that is not text names no kind of audio.
    }
}

std::vector<std::string> audioFilePatterns() {
    std::vector<std::string> patterns;
    for (const std::string_view extension : MemoStaging::audioExtensions())
        patterns.push_back(fmt::format("*.{}", extension));
    return patterns;
}

std::vector<FolderEntry> folderEntries(const std::filesystem::path& folder, const FileKinds& kinds, bool hidden) {
    std::vector<FolderEntry> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!hidden && entry.path().filename().native().starts_with('.'))
            continue;
        if (auto described = describe(entry, kinds))
            entries.push_back(std::move(*described));
    }
    return entries;
}

std::vector<std::filesystem::path> mountedDevices() {
    std::vector<std::filesystem::path> devices;
    std::ifstream table("/proc/self/mountinfo");
    // Each line gives the mount point fifth, with a space, a tab, a newline and a backslash as octal escapes.
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string field, point;
        for (int index = 0; index < 5 && fields >> field; ++index)
            point = field;
        std::string unescaped;
        for (std::size_t at = 0; at < point.size(); ++at) {
            if (point[at] == '\\' && at + 3 < point.size()) {
                unescaped += char((point[at + 1] - '0') * 64 + (point[at + 2] - '0') * 8 + (point[at + 3] - '0'));
                at += 3;
            } else {
                unescaped += point[at];
            }
        }
        const std::filesystem::path path(unescaped);
        const std::vector<std::filesystem::path> parts(path.begin(), path.end());
        const bool forDevices = parts.size() > 2 && parts[0] == "/" &&
                                (parts[1] == "media" || parts[1] == "mnt" ||
                                 (parts[1] == "run" && parts[2] == "media" && parts.size() > 3));
        if (forDevices && std::ranges::find(devices, path) == devices.end())
            devices.push_back(path);
    }
    return devices;
}

// Where a reading thread hands its answer over. The reader clears `receiver` before it goes, under the lock, so that
// a thread either posts to a receiver that is still there or posts nothing; Qt drops what was posted to an object once
// it is destroyed.
struct FolderReader::Handoff {
    explicit Handoff(QObject* receiver) : receiver(receiver) {}

    std::mutex mutex;
    QObject* receiver;
};

FolderReader::FolderReader()
    : receiver_(std::make_unique<QObject>()), handoff_(std::make_shared<Handoff>(receiver_.get())) {}

FolderReader::~FolderReader() {
    const std::scoped_lock gone(handoff_->mutex);
    handoff_->receiver = nullptr;
}

void FolderReader::read(std::filesystem::path folder, FileKinds kinds, Listed listed, bool hidden) {
    look(
        [folder = std::move(folder), kinds = std::move(kinds), hidden]() -> FolderListing {
            try {
                return folderEntries(folder, kinds, hidden);
            } catch (const std::filesystem::filesystem_error& error) {
                return std::unexpected(error.code());
            }
        },
        std::move(listed));
}

void FolderReader::run(std::function<std::function<void()>()> work) {
    const auto number = ++latest_;
    // A folder that never answers keeps its thread for good, and nothing waits for that thread.
    std::thread([this, number, handoff = handoff_, work = std::move(work)]() mutable {
        pthread_setname_np(pthread_self(), "folder look");
        auto answer = work();
        work = nullptr;
        const std::scoped_lock handing(handoff->mutex);
        if (!handoff->receiver)
            return;
        // Runs on the reader's thread, while the reader is there: it owns the receiver.
        auto deliver = [this, number, answer = std::move(answer)]() mutable {
            if (number == latest_)
                answer();
        };
        QMetaObject::invokeMethod(handoff->receiver, std::move(deliver), Qt::QueuedConnection);
    }).detach();
}

} // namespace orvane
