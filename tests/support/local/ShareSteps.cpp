/*
 * Translates each step into a folder and a sequence of inotify events, and follows that sequence
 * on a single inotify descriptor. seen() reads what has arrived and compares it with the event at
 * next_; advance() then moves on, into a subfolder if the event descends. The constructor places
 * the first watch without listing the folder, so it has to run before the step is taken.
 */
#include "support/local/ShareSteps.h"

#include "agent_share/ShareRecords.h"
#include "base/Task.h"
#include "base/Uuid.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace orvane::test {

StepSign signOf(ShareStep step, const Path& root, const Path& share) {
    const auto named = [](std::string name) { return [name](std::string_view seen) { return seen == name; }; };
    const auto anyName = [](std::string_view) { return true; };
    // The folder's name differs each time, so any name that parses as a UUID is taken for it.
    const StepSign::Event quarantine{IN_CREATE, [](std::string_view name) { return Uuid::parse(name).has_value(); },
                                     /*descends=*/true};
    switch (step) {
    case ShareStep::quarantineMade:
        return {root / "Quarantine", {quarantine}};
    case ShareStep::leasePlaced:
        return {root / "Quarantine", {quarantine, {IN_MOVED_TO, named(".lock")}}};
    case ShareStep::takeBackNoting:
        // Matches a name that goes on after a dot, and its creation; takeBackNoted below wants the
        // bare name, and a rename.
        return {share, {{IN_CREATE, [](std::string_view name) {
                             return name.starts_with(std::string(AgentShareFormat::takeBackName) + ".");
                         }}}};
    case ShareStep::takeBackNoted:
        return {share, {{IN_MOVED_TO, named(AgentShareFormat::takeBackName)}}};
    case ShareStep::withdrawalWritten:
        return {share, {{IN_MOVED_TO, named(AgentShareFormat::withdrawalName)}}};
    case ShareStep::audioWithdrawn:
        return {share / AgentShareFormat::withdrawnFolderName, {{IN_MOVED_TO, anyName}}};
    }
    throw std::logic_error("no such step");
}

StepWatch::StepWatch(StepSign sign) : sign_(std::move(sign)), events_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (events_.get() < 0)
        throw std::system_error(errno, std::generic_category(), "inotify");
    // inotify can only watch a folder that exists; one that is already there is left as it is.
    std::filesystem::create_directories(sign_.folder);
    watch(sign_.folder, sign_.events.front().kinds);
}

// Polls once and reads at most once, so unrelated events can make it return false before `wait` is
// over. Progress stays in next_ between calls, and once the last event has been matched each later
// call returns true at once.
bool StepWatch::seen(std::chrono::milliseconds wait) {
    if (next_ == sign_.events.size())
        return true;
    pollfd ready{.fd = events_.get(), .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, int(wait.count())) <= 0)
        return false;
    alignas(inotify_event) char buffer[8192];
    const auto size = read(events_.get(), buffer, sizeof buffer);
    for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // `len` counts the name with its zero padding. For ".lock" that is 16 bytes after a
        // 16-byte header, so the next event starts 32 bytes on. This comes before the checks, so
        // that skipped events are stepped over too.
        at += ssize_t(sizeof(inotify_event) + event->len);
        // Events from the folder watched earlier may still be queued after a descent; their watch
        // descriptor no longer equals watched_.
        if (event->wd == watched_ && event->len > 0 && sign_.events[next_].names(event->name) && advance(event->name))
            return true;
    }
    return false;
}

bool StepWatch::await(std::chrono::milliseconds patience) {
    const auto end = std::chrono::steady_clock::now() + patience;
    // Recomputes the time left from a fixed end, so a stream of unrelated events can't stretch the
    // wait.
    for (auto left = patience; left > std::chrono::milliseconds(0);
         left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()))
        if (seen(left))
            return true;
    return false;
}

void StepWatch::watch(const Path& folder, std::uint32_t kinds) {
    watched_ = inotify_add_watch(events_.get(), folder.c_str(), kinds);
    if (watched_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot watch " + folder.string());
}

bool StepWatch::advance(const std::string& name) {
    const auto& event = sign_.events[next_];
    if (++next_ == sign_.events.size())
        return true;
    // The watch comes first and the listing second, so an entry made between the two is still
    // noticed. For leasePlaced, the UUID folder moves next_ to 1; if ".lock" is already inside,
    // the listing moves it to 2, the size of the sequence, and the step counts as seen.
    if (event.descends) {
        folder_ = folder_ / name;
        if (!outcomeOf([&] { watch(folder_, sign_.events[next_].kinds); }))
            return false;
        // What came before the watch did.
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            if (sign_.events[next_].names(entry.path().filename().string()))
                return ++next_ == sign_.events.size();
    } else if (sign_.events[next_].kinds != event.kinds) {
        watch(folder_, sign_.events[next_].kinds);
    }
    return false;
}

} // namespace orvane::test
