#pragma once

#include "agent_share/audio/AudioFailure.h"
#include "agent_share/audio/AudioMirror.h"
#include "base/Uuid.h"

#include <chrono>

namespace orvane {

// The names in the AgentAudio folder: a family, a hyphen, the id of a recording or live session, and more.
namespace audioNames {

// "saved-<id>-" or "live-<id>-".
std::string mirrorPrefix(const Uuid& id, bool live);
// A part or a clip of a recording in progress.
bool isLive(std::string_view name);
std::optional<Uuid> owner(std::string_view name);
// Whether a publication after `generation` made this mirror, so that an older one must leave it alone.
bool belongsToNewerWriter(std::string_view name, std::int64_t generation);

} // namespace audioNames

// The AgentAudio folder, locked against both programs for as long as the object lives. Every file in it is written
// once under a fresh name and sealed. A failure is AudioFailure::unavailable and leaves no partial file.
// Take this lock after the shared directory's, and before any mutex.
class AudioStore {
public:
    static constexpr std::int64_t exportByteLimit = 128 << 20;

    static bool exists(const Path& sharedDirectory);
    // Whether an entry's name meets `condition`. Looks without the lock, and makes no folder. Blocking.
    static bool holdsAny(const Path& sharedDirectory, const std::function<bool(std::string_view name)>& condition);

    // What the audio copies and the parts of a recording in progress take on the disk, which only the program
    // removes; not its clips, since older ones go to make room. Looks without the lock. Blocking.
    static std::int64_t keptBytes(const Path& sharedDirectory);

    // A sealed copy of `source` that the folder holds under `prefix`, made by no newer writer than `generation`,
    // though no store names it, as once the store has been taken away: one whose content is the source's. Looks
    // without the lock, so that a revocation does not wait while each such copy of the source's size is read; the
    // copy is the one sealed while read() under the lock finds it so. Blocking.
    static std::optional<AudioMirror> sealedCopyOf(const Path& sharedDirectory, const VerifiedSource& source,
                                                   std::string_view prefix, std::int64_t generation,
                                                   const std::stop_token& stop = {});

    // How long the application waits for the lock, which an agent stopped inside an audio call keeps for as long as
    // it stays stopped: a moment in a commit that the whole library waits for, a little longer elsewhere.
    static constexpr std::chrono::milliseconds momentaryWait{200};
    static constexpr std::chrono::milliseconds shortWait{2000};

    // Creates the folder when it is missing, and waits for the lock: for at most `patience` where it is given, and
    // then fails with unavailable and an errno of EWOULDBLOCK.
    explicit AudioStore(const Path& sharedDirectory, std::optional<std::chrono::milliseconds> patience = std::nullopt);

    const Path& directory() const { return directory_; }

    // Opens the mirror if its name has `prefix` and it is still the very file that was sealed.
    FileDescriptor read(const AudioMirror& mirror, std::string_view prefix) const;

    // A sealed copy of `source`, or `prior` if that still is one. The lock is released while data is copied, so a
    // revocation can get in; the copy then fails.
    AudioMirror mirror(const VerifiedSource& source, const std::string& prefix, const std::optional<AudioMirror>& prior,
                       std::optional<std::int64_t> generation, const std::stop_token& stop = {}) const;

    // Stores a finished WAV clip of the recording or live session `id`, where the disk has room for it beyond what it
    // keeps free (sharedRoom); a clip that has none fails with an errno of ENOSPC.
    Path exportClip(std::string_view wav, const Uuid& id, bool live) const;
    // Keeps the newest clips: at most 32, `byteLimit` bytes and an hour old, counting one of `reserving` bytes yet to
    // come.
    void pruneExports(std::optional<std::int64_t> reserving = std::nullopt,
                      std::int64_t byteLimit = exportByteLimit) const;

    // Tries every entry before it reports a failure.
    void removeIf(const std::function<bool(const std::string& name)>& condition) const;
    // Moves the entries out of agents' reach as withdrawEntry() does, so that none has to wait while a large file is
    // removed. Tries every entry before it reports a failure.
    void withdrawIf(const std::function<bool(const std::string& name)>& condition) const;

    // Whether `error` is the failure of a wait for the lock that ran out of patience.
    static bool waitedInVain(const std::exception& error);

private:
    void validate() const;
    void lock() const;
    // Creates `name`, has `fill` write it, and seals it.
    AudioStamp createSealed(const std::string& name, const std::function<void(const FileDescriptor&)>& fill) const;

    Path directory_;
    std::optional<std::chrono::milliseconds> patience_;
    FileDescriptor folder_;
};

} // namespace orvane
