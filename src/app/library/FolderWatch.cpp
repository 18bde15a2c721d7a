#include "app/library/FolderWatch.h"

#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>

namespace orvane {

struct FolderWatch::Descriptor {
    Descriptor() : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    const int fd;
};

FolderWatch::FolderWatch(std::function<void()> began, std::function<void()> changed)
    : began_(std::move(began)), changed_(std::move(changed)), descriptor_(std::make_shared<Descriptor>()) {
    if (descriptor_->fd < 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(descriptor_->fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readChanges(); });
}

// The watch goes at once, rather than with the last thread that shares the descriptor: it keeps its folder in use.
FolderWatch::~FolderWatch() {
    if (watched_ >= 0)
        inotify_rm_watch(descriptor_->fd, watched_);
}

void FolderWatch::watch(const std::filesystem::path& folder) {
    // Taking a watch away names no path, so it never waits on the folder.
    if (watched_ >= 0)
        inotify_rm_watch(descriptor_->fd, std::exchange(watched_, -1));
    if (descriptor_->fd < 0)
        return;
    constexpr std::uint32_t changes =
        IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    starts_.look(
        [descriptor = descriptor_, folder] { return inotify_add_watch(descriptor->fd, folder.c_str(), changes); },
        [this](int watched) {
            watched_ = watched;
            began_();
        });
}

// Several changes at once are told once; those of a folder left before are not told.
void FolderWatch::readChanges() {
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool changed = false;
    for (ssize_t read; (read = ::read(descriptor_->fd, buffer.data(), buffer.size())) > 0;)
        for (ssize_t at = 0; at < read;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            changed = changed || (watched_ >= 0 && event->wd == watched_);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    if (changed)
        changed_();
}

} // namespace orvane
