#include "app/library/FolderReader.h"

#include "base/Worker.h"
#include "local/library/MemoStaging.h"

#include <QObject>

#include <pthread.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace orvane {
namespace {

// How long the listing waits for a look at one entry, as a mount whose server is gone may keep it without end.
constexpr auto entryPatience = std::chrono::milliseconds(500);

// What a look at the entry gives: what a link points to, the size and the time.
struct EntryDetails {
    bool isFolder = false;
    std::int64_t size = 0;
    std::optional<std::filesystem::file_time_type> modified;
};

// A link that points nowhere is listed as the file it would be.
EntryDetails lookAt(const std::filesystem::directory_entry& entry) {
    std::error_code error;
    EntryDetails details{.isFolder = entry.is_directory(error)};
    if (!details.isFolder) {
        const auto size = entry.file_size(error);
        details.size = error ? 0 : std::int64_t(size);
    }
    const auto modified = entry.last_write_time(error);
    if (!error)
        details.modified = modified;
    return details;
}

// The looks at the entries of one listing, in their order, on a thread left to itself. One that takes longer than
// entryPatience is passed over, and the rest are looked at on another such thread.
class EntryLooks {
public:
    explicit EntryLooks(std::vector<std::filesystem::directory_entry> entries)
        : shared_(std::make_shared<Shared>(std::move(entries))) {}

    // Nothing for an entry that did not answer.
    std::vector<std::optional<EntryDetails>> take() {
        const auto count = shared_->entries.size();
        std::unique_lock lock(shared_->mutex);
        startFrom(0);
        while (shared_->reached < count) {
            const auto before = shared_->reached;
            if (shared_->progressed.wait_for(lock, entryPatience, [&] { return shared_->reached != before; }))
                continue;
            // The entry at `reached` keeps its thread, which is left with it.
            if (++shared_->reached < count)
                startFrom(shared_->reached);
        }
        ++shared_->generation;
        return shared_->found;
    }

private:
    struct Shared {
        explicit Shared(std::vector<std::filesystem::directory_entry> looked) : entries(std::move(looked)) {
            found.resize(entries.size());
        }
        const std::vector<std::filesystem::directory_entry> entries;
        std::mutex mutex;
        std::condition_variable progressed;
        std::vector<std::optional<EntryDetails>> found;
        std::size_t reached = 0;
        int generation = 0;
    };

    // Called with the lock held.
    void startFrom(std::size_t first) {
        detail::startLeftThread([shared = shared_, first, generation = ++shared_->generation] {
            for (auto index = first; index < shared->entries.size(); ++index) {
                auto details = lookAt(shared->entries[index]);
                const std::scoped_lock lock(shared->mutex);
                if (shared->generation != generation)
                    return;
                shared->found[index] = details;
                shared->reached = index + 1;
                shared->progressed.notify_all();
            }
        });
    }

    std::shared_ptr<Shared> shared_;
};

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

// The names come first, with what the folder says of each; an entry whose look does not answer, as a mount whose
// server is gone, is listed without its size and time, as a folder unless its name is of a kind listed.
std::vector<FolderEntry> folderEntries(const std::filesystem::path& folder, const FileKinds& kinds, bool hidden) {
    std::vector<std::filesystem::directory_entry> named;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (hidden || !entry.path().filename().native().starts_with('.'))
            named.push_back(entry);
    const auto isListedKind = [&](const std::filesystem::path& name) { return kinds && kinds(name.filename()); };
    const auto details = EntryLooks(named).take();
    std::vector<FolderEntry> entries;
    for (std::size_t index = 0; index < named.size(); ++index) {
        const auto& path = named[index].path();
        FolderEntry entry{.name = path.filename().native()};
        if (const auto& looked = details[index]) {
            entry.isFolder = looked->isFolder;
            entry.size = looked->size;
            entry.modified = looked->modified;
        } else {
            entry.isFolder = !isListedKind(path);
        }
        if (entry.isFolder || isListedKind(path))
            entries.push_back(std::move(entry));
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
