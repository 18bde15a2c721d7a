/*
 * Lets recording tests count how often a journal is replaced, reopen their library, list what an
 * archive has left on disk and cut a sound into packets. The count comes from inotify events on
 * the journal's folder, so it covers only moves made after the watcher was built.
 */
#include "support/local/CaptureFixture.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace orvane::test {

// The moves out of the files' first names keep the moves in from being merged into one event.
JournalWrites::JournalWrites(const Path& journal)
    : events_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(journal.filename()) {
    // The folder is watched, not the journal itself: a watch follows one inode, and each write
    // puts another file under the same name.
    if (inotify_add_watch(events_.get(), journal.parent_path().c_str(), IN_MOVED_FROM | IN_MOVED_TO) < 0)
        throw std::system_error(errno, std::generic_category(), "inotify");
}

int JournalWrites::count() {
    alignas(inotify_event) char buffer[8192];
    // The descriptor does not block, so read() returns -1 once the queue is drained and the loop
    // ends. Events read here are gone from the queue, which is why the total lives in count_.
    for (ssize_t size; (size = read(events_.get(), buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events vary in size: the header is followed by len bytes of null-padded name.
            at += ssize_t(sizeof(inotify_event) + event->len);
            count_ += (event->mask & IN_MOVED_TO) != 0 && event->len > 0 && event->name == name_;
        }
    }
    return count_;
}

void CaptureFixture::reopen() {
    captures.reset();
    library.reopen();
    captures = std::make_shared<CaptureLibrary>(library.shared());
}

std::vector<std::string> archiveFilesOf(const LocalLibrary& library) {
    using enum LibraryFolder;
    std::vector<std::string> files;
    for (const auto each : {CaptureJournals, CaptureStaging, CaptureChunks, CaptureFinals, SourceJournals,
                            SourceJournalPages, SourceStaging, SourceChunks, SourceFinals}) {
        for (const auto& name : library.paths().names(each))
            files.push_back(fmt::format("{}/{}", rawValue(each), name));
    }
    return files;
}

std::vector<CapturePacket> packetsOf(const Sound& sound) {
    const CaptureFormat format(sound.format.sampleRate, sound.format.channels);
    std::vector<CapturePacket> packets;
    for (auto from = sound.samples.begin(); from != sound.samples.end();) {
        const auto to = from + std::min(sound.samples.end() - from, CapturePacket::maximumFrames * format.channels());
        // The exchange gives the vector the old start and advances the loop in one step. The last
        // packet takes whatever remains.
        packets.emplace_back(format, std::vector(std::exchange(from, to), to));
    }
    return packets;
}

} // namespace orvane::test
