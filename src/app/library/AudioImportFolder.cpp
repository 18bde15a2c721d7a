#include "app/library/AudioImportFolder.h"

#include "local/library/MemoStaging.h"

#include <QObject>

#include <pthread.h>

#include <mutex>
#include <thread>

namespace orvane {
namespace {

bool isAudioFileName(const std::filesystem::path& name) {
    try {
        return MemoStaging::isAudio(name);
    } catch (const std::exception&) {
        return false; // An extension that is not text names no kind of audio.
    }
}

// What the entry points to; a link that points nowhere is listed as the file it would be.
std::optional<AudioImportEntry> describe(const std::filesystem::directory_entry& entry) {
    std::error_code error;
    AudioImportEntry described{.name = entry.path().filename().native()};
    described.isFolder = entry.is_directory(error);
    if (!described.isFolder && !isAudioFileName(entry.path().filename()))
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

std::vector<AudioImportEntry> audioImportEntries(const std::filesystem::path& folder) {
    std::vector<AudioImportEntry> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().native().starts_with('.'))
            continue;
        if (auto described = describe(entry))
            entries.push_back(std::move(*described));
    }
    return entries;
}

bool isImportFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// Where a reading thread hands its listing over. The reader clears `receiver` before it goes, under the lock, so
// that a thread either posts to a receiver that is still there or posts nothing; Qt drops what was posted to an
// object once it is destroyed.
struct AudioImportFolderReader::Handoff {
    explicit Handoff(QObject* receiver) : receiver(receiver) {}

    std::mutex mutex;
    QObject* receiver;
};

AudioImportFolderReader::AudioImportFolderReader()
    : receiver_(std::make_unique<QObject>()), handoff_(std::make_shared<Handoff>(receiver_.get())) {}

AudioImportFolderReader::~AudioImportFolderReader() {
    const std::scoped_lock gone(handoff_->mutex);
    handoff_->receiver = nullptr;
}

void AudioImportFolderReader::read(std::filesystem::path folder, Listed listed) {
    const auto number = ++latest_;
    // A folder that never answers keeps its thread for good, and nothing waits for that thread.
    std::thread([this, number, handoff = handoff_, folder = std::move(folder), listed = std::move(listed)]() mutable {
        pthread_setname_np(pthread_self(), "import folder");
        std::optional<std::vector<AudioImportEntry>> entries;
        try {
            entries = audioImportEntries(folder);
        } catch (const std::filesystem::filesystem_error&) {
        }
        const std::scoped_lock handing(handoff->mutex);
        if (!handoff->receiver)
            return;
        // Runs on the reader's thread, while the reader is there: it owns the receiver.
        auto deliver = [this, number, listed = std::move(listed), entries = std::move(entries)]() mutable {
            if (number == latest_)
                listed(std::move(entries));
        };
        QMetaObject::invokeMethod(handoff->receiver, std::move(deliver), Qt::QueuedConnection);
    }).detach();
}

} // namespace orvane
