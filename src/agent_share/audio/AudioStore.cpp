/*
 * Keeps the AgentAudio folder: sealed mirrors of recordings, and clips exported from them. An
 * AudioStore opens the folder, locks it and checks it on construction, and holds the lock until it
 * is destroyed, except while mirror() copies. New files go through createSealed(), which leaves
 * either a sealed file that read() accepts or no entry. Names carry the kind and the recording,
 * and the static queries and removals go by them. The static functions neither create nor lock the
 * folder, so what they report may change at once.
 */
#include "agent_share/audio/AudioStore.h"

#include "agent_share/ShareRecords.h"
#include "agent_share/SharedDirectory.h"
#include "agent_share/SharedRoom.h"
#include "base/Date.h"
#include "base/Numbers.h"
#include "base/Task.h"
#include "platform/files/Files.h"

#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace orvane {

namespace {

constexpr auto folderName = "AgentAudio";
constexpr std::size_t idLength = 36;
constexpr int exportCountLimit = 32;
constexpr double exportLifeSeconds = 3600;

template <class Step>
auto orUnavailable(Step step) {
    try {
        return step();
    } catch (const std::system_error& error) {
        // The error number goes along, so that a refusal can say what caused it: a full disk, a read-only place.
        throw SystemFailure(AudioFailure::unavailable, error.code().value());
    }
}

// Takes `step` to each name that `condition` takes, going on past those that fail. The first failure is then thrown
// as unavailable, with its error number.
void forEachName(const FileDescriptor& folder, const std::function<bool(const std::string&)>& condition,
                 const std::function<void(const std::string&)>& step) {
    // The listing is complete before the first step, so steps may remove entries. An exception
    // from `condition` itself is not collected: it ends the loop.
    std::exception_ptr first;
    for (const auto& name : orUnavailable([&] { return listFolder(folder); }))
        if (auto done = condition(name) ? outcomeOf([&] { step(name); }) : Outcome<>(); !done && !first)
            first = done.error();
    if (!first)
        return;
    try {
        std::rethrow_exception(first);
    } catch (const std::exception& error) {
        throw SystemFailure(AudioFailure::unavailable, errnoOf(error));
    }
}

// The order of the members is the sort order: by time, then by name where times are equal.
struct Clip {
    double modified;
    std::string name;
    std::int64_t size;

    auto operator<=>(const Clip&) const = default;
};

std::vector<Clip> clipsNewestFirst(const FileDescriptor& folder) {
    std::vector<Clip> clips;
    for (const auto& name : listFolder(folder))
        if (const auto status = statusAt(folder, name);
            status && (name.starts_with("clip-") || name.starts_with("recent-")))
            clips.push_back(
                {toSeconds(std::chrono::seconds(status->st_mtim.tv_sec) + Duration(status->st_mtim.tv_nsec)), name,
                 status->st_size});
    std::ranges::sort(clips, std::greater());
    return clips;
}

// st_blocks counts units of 512 bytes whatever the file system's block size. A missing file takes
// 0.
std::int64_t bytesOnDisk(const std::optional<struct stat>& status) {
    return status ? static_cast<std::int64_t>(status->st_blocks) * 512 : 0;
}

// What the folder's files take on the disk but its clips, which count as room, since older ones go to make some.
std::int64_t bytesBesideClips(const FileDescriptor& folder) {
    std::int64_t kept = 0;
    for (const auto& name : listFolder(folder))
        if (!name.starts_with("clip-") && !name.starts_with("recent-"))
            kept += bytesOnDisk(statusAt(folder, name));
    return kept;
}

// The most that clips could ever have on this disk: all of it that the user may fill, less the store, the audio
// copies, the access log and the room kept free.
std::int64_t mostRoomForClips(const Path& sharedDirectory, const FileDescriptor& folder) {
    const auto accessLog = bytesOnDisk(statusAt(openSharedDirectory(sharedDirectory), AgentShareFormat::accessLogName));
    return sharedRoom::mostAvailable(sharedDirectory) - accessLog - bytesBesideClips(folder) -
           sharedRoom::keptFree(sharedDirectory);
}

} // namespace

// Gives "saved-<id>-" or "live-<id>-". read() demands this prefix, so a mirror of one recording
// cannot be read as another's, nor a live one as a saved one.
std::string audioNames::mirrorPrefix(const Uuid& id, bool live) {
    return fmt::format("{}-{}-", live ? "live" : "saved", id);
}

bool audioNames::isLive(std::string_view name) {
    return name.starts_with("live-") || name.starts_with("recent-");
}

// The id follows the first dash, as in "clip-<id>-...". Without a dash, npos + 1 wraps to 0 and
// the name's own start is parsed.
std::optional<Uuid> audioNames::owner(std::string_view name) {
    return Uuid::parse(name.substr(name.find('-') + 1, idLength));
}

bool audioNames::belongsToNewerWriter(std::string_view name, std::int64_t generation) {
    constexpr std::string_view family = "saved-";
    // Skips "saved-", the id and a dash, 43 characters, leaving "g7-..." for a name written by
    // generation 7: newer for a writer of generation 6, not for one of 7. A name without a mark
    // goes on with a random id, whose hexadecimal digits cannot start with g. The min() keeps
    // substr() from throwing on short names.
    const auto mark = name.substr(std::min(name.size(), family.size() + idLength + 1));
    return name.starts_with(family) && mark.starts_with('g') &&
           parseNumber<std::int64_t>(mark.substr(1, mark.find('-') - 1)) > generation;
}

// An error while looking counts as no folder.
bool AudioStore::exists(const Path& sharedDirectory) {
    std::error_code ignored;
    return std::filesystem::exists(sharedDirectory / folderName, ignored);
}

bool AudioStore::holdsAny(const Path& sharedDirectory, const std::function<bool(std::string_view)>& condition) {
    if (!exists(sharedDirectory))
        return false;
    const auto folder = openSharedDirectory(sharedDirectory).openAt(folderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    return std::ranges::any_of(listFolder(folder), condition);
}

std::int64_t AudioStore::keptBytes(const Path& sharedDirectory) {
    if (!exists(sharedDirectory))
        return 0;
    return bytesBesideClips(
        openSharedDirectory(sharedDirectory).openAt(folderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
}

std::optional<AudioMirror> AudioStore::sealedCopyOf(const Path& sharedDirectory, const VerifiedSource& source,
                                                    std::string_view prefix, std::int64_t generation,
                                                    const std::stop_token& stop) {
    if (!exists(sharedDirectory))
        return std::nullopt;
    const auto folder = openSharedDirectory(sharedDirectory).openAt(folderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    for (const auto& name : listFolder(folder)) {
        throwIfCancelled(stop);
        if (!name.starts_with(prefix) || audioNames::belongsToNewerWriter(name, generation))
            continue;
        // A file that cannot be opened or is not sealed is passed over, not reported. The size is
        // compared first, since hashing reads the whole file, and the stamp is taken again
        // afterwards to show a change made meanwhile.
        const auto copy = outcomeOf([&]() -> std::optional<AudioMirror> {
            // O_NONBLOCK keeps the open from hanging on a FIFO that bears such a name.
            const auto file = folder.openAt(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
            const auto stamp = AudioStamp::ofSealed(file, folder);
            if (stamp.bytes != source.original.bytes ||
                !hasContent(file, source.original.bytes, source.fingerprint, stop) ||
                AudioStamp::ofSealed(file, folder) != stamp)
                return std::nullopt;
            return AudioMirror{
                .name = name, .stamp = stamp, .original = source.original, .fingerprint = source.fingerprint};
        });
        if (copy && *copy)
            return *copy;
    }
    return std::nullopt;
}

AudioStore::AudioStore(const Path& sharedDirectory, std::optional<std::chrono::milliseconds> patience)
    : directory_(sharedDirectory / folderName), patience_(patience) {
    orUnavailable([&] {
        const auto parent = openSharedDirectory(sharedDirectory);
        makeFolderAt(parent, folderName);
        folder_ = parent.openAt(folderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    });
    // The check comes after the lock, because the folder may be replaced during the wait.
    lock();
    orUnavailable([&] { validate(); });
}

// The error number tells a wait that ran out, as thrown by lock(), from other reasons for being
// unavailable.
bool AudioStore::waitedInVain(const std::exception& error) {
    return errorCode<AudioFailure>(error) == AudioFailure::unavailable && errnoOf(error) == EWOULDBLOCK;
}

void AudioStore::lock() const {
    if (!patience_) {
        orUnavailable([&] { folder_.lock(); });
        return;
    }
    // flock has no wait of its own that ends.
    constexpr auto pause = std::chrono::milliseconds(10);
    const auto deadline = std::chrono::steady_clock::now() + *patience_;
    // The lock is tried before the clock is read, so a patience of 0 still gets one try. With 25
    // ms, tries come at about 0, 10, 20 and 30 ms, and the last one fails.
    while (!orUnavailable([&] { return folder_.tryLock(); })) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw SystemFailure(AudioFailure::unavailable, EWOULDBLOCK);
        std::this_thread::sleep_for(pause);
    }
}

void AudioStore::validate() const {
    const auto held = folder_.status();
    struct stat named{};
    // The path must still lead to the folder held open; otherwise files would be made where nobody
    // looks for them. lstat() does not follow a link put in its place. The folder must also be
    // this user's, with no permissions for group or others.
    require(lstat(directory_.c_str(), &named) == 0 && isSameFile(held, named) && held.st_uid == geteuid() &&
                (held.st_mode & 077) == 0,
            AudioFailure::unavailable);
}

FileDescriptor AudioStore::read(const AudioMirror& mirror, std::string_view prefix) const {
    // Refusing a slash keeps the name from leading out of the folder.
    require(mirror.name.starts_with(prefix) && !mirror.name.contains('/'), AudioFailure::unavailable);
    return orUnavailable([&] {
        auto file = folder_.openAt(mirror.name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
        // The stamp is taken from the open descriptor, so what is returned is the very file that
        // was checked, even if its name is reused later.
        require(AudioStamp::ofSealed(file, folder_) == mirror.stamp, AudioFailure::unavailable);
        validate();
        return file;
    });
}

AudioMirror AudioStore::mirror(const VerifiedSource& source, const std::string& prefix,
                               const std::optional<AudioMirror>& prior, std::optional<std::int64_t> generation,
                               const std::stop_token& stop) const {
    const auto checkSource = [&] {
        require(AudioStamp::of(source.input) == source.original, AudioFailure::unavailable);
    };
    checkSource();
    // A prior mirror is kept only if it was made from this same source and still reads as it was
    // sealed; otherwise a new copy is made.
    if (source.isMirroredBy(prior) && outcomeOf([&] { read(*prior, prefix); }))
        return *prior;

    const auto mark = generation ? fmt::format("g{}-", *generation) : "";
    const auto name = fmt::format("{}{}{}.{}", prefix, mark, Uuid::random(), source.suffix);
    const auto stamp = createSealed(name, [&](const FileDescriptor& file) {
        // Copying may take long, so others get the folder meanwhile. The outcome is held back
        // until the lock is taken again, so a failed copy is also cleaned up under it. If someone
        // removes the new name during the copy, its link count drops to 0 and sealing fails.
        require(flock(folder_.get(), LOCK_UN) == 0, AudioFailure::unavailable);
        auto copied = outcomeOf([&] { cloneOrCopy(source.input, file, stop); });
        lock();
        unwrap(std::move(copied));
        // The source may have changed while it was copied. The size and a fresh stamp must both
        // match what was verified before.
        require(file.size() == source.original.bytes, AudioFailure::unavailable);
        checkSource();
    });
    return {name, stamp, source.original, source.fingerprint};
}

Path AudioStore::exportClip(std::string_view wav, const Uuid& id, bool live) const {
    require(std::ssize(wav) <= exportByteLimit, AudioFailure::unavailable);
    // Clips take only what the disk has beyond the room that it keeps: older clips go to make some, unless even
    // all of them would not.
    const auto room = orUnavailable([&] {
        std::int64_t clips = 0;
        for (const auto& clip : clipsNewestFirst(folder_))
            clips += clip.size;
        // Every clip counts as room, since any may be pruned. With 50 MB free, 20 MB of clips and
        // 15 MB to keep, the room is 55 MB.
        return availableSpace(folder_) + clips - sharedRoom::keptFree(directory_.parent_path());
    });
    if (std::ssize(wav) > room) {
        const auto shared = directory_.parent_path();
        const auto fits = outcomeOf([&] { return std::ssize(wav) <= mostRoomForClips(shared, folder_); });
        // A clip of 60 MB in a room of 55 wants 5 more. Its full size goes along only when the
        // disk is known to be too small; if that cannot be measured, it is taken to fit.
        throw AudioWithoutRoom(std::ssize(wav) - room, fits.value_or(true) ? 0 : std::ssize(wav));
    }
    // Pruning comes before writing, so that the space is there. In a room of 55 MB, a new clip of
    // 30 leaves 25 for older ones, if exportByteLimit allows as much.
    pruneExports(std::ssize(wav), std::min(room, exportByteLimit));
    const auto name = fmt::format("{}-{}-{}.wav", live ? "recent" : "clip", id, Uuid::random());
    createSealed(name, [&](const FileDescriptor& file) { file.write(wav); });
    return directory_ / name;
}

AudioStamp AudioStore::createSealed(const std::string& name,
                                    const std::function<void(const FileDescriptor&)>& fill) const {
    return orUnavailable([&] {
        // O_EXCL refuses a name that exists, so no file is overwritten.
        const auto file = folder_.openAt(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
        // Until it is dismissed, this removes the entry on any failure below, including one from
        // `fill`.
        ScopeExit discard([&] { unlinkat(folder_.get(), name.c_str(), 0); });
        fill(file);
        // The mode is set before the stamp is taken: ofSealed() demands it, and setting it alters
        // the change time that the stamp records.
        require(fchmod(file.get(), sealedFileMode) == 0, AudioFailure::unavailable);
        const auto stamp = AudioStamp::ofSealed(file, folder_);
        // Opens the file again by name, to prove that the entry leads to what was just stamped.
        // The full name serves as its own prefix.
        read({.name = name, .stamp = stamp}, name);
        discard.dismiss();
        return stamp;
    });
}

void AudioStore::pruneExports(std::optional<std::int64_t> reserving, std::int64_t byteLimit) const {
    orUnavailable([&] {
        // A clip about to be written takes one of the 32 places, so at most 31 older ones stay.
        int count = reserving ? 1 : 0;
        auto bytes = reserving.value_or(0);
        const double oldest = Date::now().secondsSince1970 - exportLifeSeconds;
        for (const auto& clip : clipsNewestFirst(folder_)) {
            // Goes from newest to oldest, and a clip that does not fit does not end the search.
            // With a limit of 100 and 40 reserved, clips of 50, 30 and 10 leave the 50 and the 10:
            // after the 50 there are 10 left, too few for the 30.
            if (count < exportCountLimit && clip.size <= byteLimit - bytes && clip.modified >= oldest) {
                ++count;
                bytes += clip.size;
            } else {
                removeFileAt(folder_, clip.name);
            }
        }
    });
}

// Deletes under the folder's lock, so others wait while large files go.
void AudioStore::removeIf(const std::function<bool(const std::string&)>& condition) const {
    forEachName(folder_, condition, [&](const std::string& name) { removeFileAt(folder_, name); });
}

// Moves the entries out of the folder without freeing their space, which takes a later
// removeWithdrawn().
void AudioStore::withdrawIf(const std::function<bool(const std::string&)>& condition) const {
    const auto shared = directory_.parent_path();
    forEachName(folder_, condition, [&](const std::string& name) { withdrawEntry(shared, folder_, name); });
}

} // namespace orvane
