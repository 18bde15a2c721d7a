#include "app/library/FolderReader.h"

#include "base/ScopeExit.h"
#include "base/Worker.h"
#include "local/library/MemoStaging.h"

#include <QObject>

#include <dirent.h>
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

// An entry as the folder's listing names it, and whether it is a folder where the listing tells that: not of a link,
// nor where the file system does not say.
struct NamedEntry {
    std::filesystem::path path;
    std::optional<bool> toldFolder;
};

// Asks the folder for its names and nothing of the entries themselves, so that an entry that does not answer, as a
// mount inside the folder whose server is gone, holds nothing up here.
std::vector<NamedEntry> namedEntries(const std::filesystem::path& folder, bool hidden) {
    DIR* const stream = opendir(folder.c_str());
    const auto failed = [&] {
        return std::filesystem::filesystem_error("cannot list the folder", folder,
                                                 std::error_code(errno, std::system_category()));
    };
    if (!stream)
        throw failed();
    const ScopeExit close([stream] { closedir(stream); });
    std::vector<NamedEntry> named;
    for (errno = 0; const dirent* entry = readdir(stream); errno = 0) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || (!hidden && name.starts_with('.')))
            continue;
        std::optional<bool> isFolder;
        if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
            isFolder = entry->d_type == DT_DIR;
        named.push_back({folder / name, isFolder});
    }
    if (errno != 0)
        throw failed();
    return named;
}

// A link that points nowhere is listed as the file it would be.
EntryDetails lookAt(const std::filesystem::path& path) {
    std::error_code error;
    EntryDetails details{.isFolder = std::filesystem::is_directory(std::filesystem::status(path, error))};
    if (!details.isFolder) {
        const auto size = std::filesystem::file_size(path, error);
        details.size = error ? 0 : std::int64_t(size);
    }
    const auto modified = std::filesystem::last_write_time(path, error);
    if (!error)
        details.modified = modified;
    return details;
}

// The looks at the entries of one listing, in their order, on a thread left to itself. One that takes longer than
// entryPatience is passed over, and the rest are looked at on another such thread.
class EntryLooks {
public:
    using Clock = std::chrono::steady_clock;

    explicit EntryLooks(std::vector<std::filesystem::path> entries)
        : shared_(std::make_shared<Shared>(std::move(entries))) {
        const std::scoped_lock lock(shared_->mutex);
        startFrom(0);
    }
    EntryLooks(const EntryLooks&) = delete;
    EntryLooks& operator=(const EntryLooks&) = delete;
    ~EntryLooks() {
        const std::scoped_lock lock(shared_->mutex);
        ++shared_->generation;
    }

    // Whether every entry has been looked at or passed over by `until`, or by now where it is none.
    bool waitUntil(std::optional<Clock::time_point> until) {
        const auto count = shared_->entries.size();
        std::unique_lock lock(shared_->mutex);
        while (shared_->reached < count) {
            const auto before = shared_->reached;
            const auto passedOver = shared_->progressedAt + entryPatience;
            const auto deadline = until ? std::min(*until, passedOver) : passedOver;
            if (shared_->progressed.wait_until(lock, deadline, [&] { return shared_->reached != before; }))
                continue;
            if (until && Clock::now() >= *until)
                return false;
            // The entry at `reached` keeps its thread, which is left with it.
            shared_->progressedAt = Clock::now();
            if (++shared_->reached < count)
                startFrom(shared_->reached);
        }
        return true;
    }

    // Nothing for an entry that has not answered.
    std::vector<std::optional<EntryDetails>> found() const {
        const std::scoped_lock lock(shared_->mutex);
        return shared_->found;
    }

private:
    struct Shared {
        explicit Shared(std::vector<std::filesystem::path> looked) : entries(std::move(looked)) {
            found.resize(entries.size());
        }
        const std::vector<std::filesystem::path> entries;
        std::mutex mutex;
        std::condition_variable progressed;
        std::vector<std::optional<EntryDetails>> found;
        std::size_t reached = 0;
        Clock::time_point progressedAt = Clock::now();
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
                shared->progressedAt = Clock::now();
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
// server is gone, is listed without its size and time, as what the listing told of it, or else as a folder unless its
// name is of a kind listed.
std::vector<FolderEntry> folderEntries(const std::filesystem::path& folder, const FileKinds& kinds, bool hidden,
                                       const PartialListing& early) {
    const auto named = namedEntries(folder, hidden);
    const auto isListedKind = [&](const std::filesystem::path& name) { return kinds && kinds(name.filename()); };
    const auto listed = [&](const std::vector<std::optional<EntryDetails>>& details) {
        std::vector<FolderEntry> entries;
        for (std::size_t index = 0; index < named.size(); ++index) {
            const auto& path = named[index].path;
            FolderEntry entry{.name = path.filename().native()};
            if (const auto& looked = details[index]) {
                entry.isFolder = looked->isFolder;
                entry.size = looked->size;
                entry.modified = looked->modified;
            } else {
                entry.isFolder = named[index].toldFolder.value_or(!isListedKind(path));
            }
            if (entry.isFolder || isListedKind(path))
                entries.push_back(std::move(entry));
        }
        return entries;
    };
    std::vector<std::filesystem::path> paths;
    for (const NamedEntry& entry : named)
        paths.push_back(entry.path);
    EntryLooks looks(std::move(paths));
    // Where an entry holds its look, the names are shown first, and the sizes and times follow once the looks end.
    if (early && !looks.waitUntil(EntryLooks::Clock::now() + entryPatience))
        early(listed(looks.found()));
    looks.waitUntil(std::nullopt);
    return listed(looks.found());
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
    run([folder = std::move(folder), kinds = std::move(kinds), hidden,
         listed = std::move(listed)](const Deliver& deliver) mutable {
        const auto give = [&](FolderListing listing) {
            deliver([listing = std::move(listing), listed]() mutable { listed(std::move(listing)); });
        };
        try {
            give(folderEntries(folder, kinds, hidden, give));
        } catch (const std::filesystem::filesystem_error& error) {
            give(std::unexpected(error.code()));
        }
    });
}

void FolderReader::run(std::function<void(const Deliver&)> work) {
    const auto number = ++latest_;
    // A folder that never answers keeps its thread for good, and nothing waits for that thread.
    std::thread([this, number, handoff = handoff_, work = std::move(work)]() mutable {
        pthread_setname_np(pthread_self(), "folder look");
        const Deliver deliver = [this, number, &handoff](std::function<void()> answer) {
            const std::scoped_lock handing(handoff->mutex);
            if (!handoff->receiver)
                return;
            // Runs on the reader's thread, while the reader is there: it owns the receiver.
            auto delivered = [this, number, answer = std::move(answer)]() mutable {
                if (number == latest_)
                    answer();
            };
            QMetaObject::invokeMethod(handoff->receiver, std::move(delivered), Qt::QueuedConnection);
        };
        work(deliver);
    }).detach();
}

} // namespace orvane
