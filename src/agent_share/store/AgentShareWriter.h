#pragma once

#include "agent_share/ShareRecords.h"
#include "agent_share/audio/AudioMirror.h"
#include "agent_share/store/ShareStoreBuilder.h"
#include "agent_share/store/ShareWithdrawal.h"
#include "base/Error.h"
#include "base/Log.h"
#include "base/Uuid.h"
#include "platform/files/FileDescriptor.h"

#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <system_error>

// Publishes the share store: brings the live store up to date in place, within one transaction, so that a reader sees
// one whole generation, or, where there is none that can be, builds one under a temporary name and renames it into
// place. Calls block, and belong on a worker.
namespace orvane::AgentShareWriter {

// `supersededGeneration` carries as its number the newest generation that the live store or the withdrawal beside it
// names.
ORVANE_ENUM(Conflict, staleRevision, supersededGeneration);

struct Publication {
    Path directory;
    // A store is never replaced by one of the same or an older generation.
    std::int64_t generation = 0;
    Date now = Date::now();
    // Whether the snapshot is still the one to publish. Asked before each step; false is Conflict::staleRevision.
    std::function<bool()> current = [] { return true; };
    // Runs the step that makes the new store live, or throws: the caller's chance to do so under its own lock.
    std::function<void(const std::function<void()>&)> commit = [](const auto& step) { step(); };
    std::stop_token stop;
    // Waits until the snapshot's recording at that index is filled in, for a snapshot that others are still filling
    // while the store is written, from several threads at once. It may throw to give up.
    std::function<void(std::size_t)> awaitRecording = [](std::size_t) {};
    // As ShareStoreContent has them.
    std::function<std::string(std::size_t)> inputsOf = [](std::size_t) { return std::string(); };
    std::function<std::string(std::size_t)> inputsWithNamesTurnedOf = [](std::size_t) { return std::string(); };
    SpokenNames* spokenNames = nullptr;
    std::function<void()> awaitingAll = [] {};
    // As ShareStoreContent has it: the caller may give back what the recording was filled in with.
    std::function<void(std::size_t)> doneWith = [](std::size_t) {};
    // Asked within commit's step, just before the new store goes live: what of the snapshot the caller no longer lets
    // agents read, as after a take-back that came while it was written. Where it names anything, it is written beside
    // the store as the withdrawal of the new generation, with what an earlier one still withdraws, before the store
    // goes live, and it stays there until a later publication replaces it. Its generation is ignored.
    std::function<ShareWithdrawal()> withdrawnAtCommit = [] { return ShareWithdrawal(); };
    // Asked under the audio folder's lock, before the audio of a recording of the snapshot is copied: whether the
    // caller has withdrawn that recording since, as a take-back that came while the store was written. Its copy is then
    // not made: the take-back may have cleared the folder of it already, and a kill before the commit would leave it.
    std::function<bool(const Uuid&)> withdrawnSince = [](const Uuid&) { return false; };
    // Takes the emptying of the store's log into it (settleShareStoreLog), which follows a publication once it is live
    // and need not keep it waiting: run at once by default. It gives the generation that the store file itself then
    // holds, where readers let the whole log go; where they do not, it is for the caller to run again later. Its
    // failures are its own.
    using Emptying = std::function<std::optional<std::int64_t>()>;
    std::function<void(Emptying)> afterwards = [](const Emptying& step) { bestEffort("sharing", step); };
};

// A publication that failed for want of room: ENOSPC, with the free bytes on the shared directory's disk
// (sharedRoom::available(), between publications) with which it fits: where it was measured, what it writes beside
// the store; otherwise more than it had.
class NoRoom : public std::system_error {
public:
    explicit NoRoom(std::int64_t wanted, const std::string& what = "no room for the share store",
                    std::int64_t storeBytes = 0, std::int64_t mostAvailable = 0,
                    std::optional<std::int64_t> retried = std::nullopt)
        : std::system_error(ENOSPC, std::generic_category(), what),
          wanted_(wanted),
          storeBytes_(storeBytes),
          mostAvailable_(mostAvailable),
          retried_(retried.value_or(wanted)) {}

    // What the user is asked to have free.
    std::int64_t wanted() const { return wanted_; }
    // The free bytes with which it is begun again, which may be a little less than wanted(): what is written on the
    // disk after the user has freed the figure must not keep it out.
    std::int64_t retried() const { return retried_; }
    // The size of the live store that the publication was to bring up to date, beside which the disk keeps room
    // (sharedRoom::keptFree); 0 where there was none, as at a first publication.
    std::int64_t storeBytes() const { return storeBytes_; }
    // The most free bytes that the disk could have beside the store, with all else on it removed
    // (sharedRoom::mostAvailable); 0 where it was not measured.
    std::int64_t mostAvailable() const { return mostAvailable_; }
    // Whether freeing room on the disk can give it what is wanted.
    bool fitsTheDisk() const { return fits(wanted_, mostAvailable_); }
    // Whether `wanted` free bytes fit a disk that could have `mostAvailable`, where that was measured (not 0).
    static bool fits(std::int64_t wanted, std::int64_t mostAvailable) {
        return mostAvailable == 0 || wanted <= mostAvailable;
    }

private:
    std::int64_t wanted_;
    std::int64_t storeBytes_;
    std::int64_t mostAvailable_;
    std::int64_t retried_;
};

// A publication that could not tell whether the live store can be brought up to date in place, since the store could
// not be read for a while (a lock that another holds past the wait, a mount whose server does not answer): the store
// is left in place for agents as it was, and the publication is to be tried again. Its code and errno are those of the
// failure.
class UnreadStore : public SQLiteError {
public:
    explicit UnreadStore(const SQLiteError& cause)
        : SQLiteError(cause.code(), "the live share store could not be read: " + cause.message(), errnoOf(cause)) {}
};

struct Written {
    // Shared recordings that went without audio because the disk had no room for a copy.
    std::size_t audioWithoutRoom = 0;
    // Where there are such, the free bytes on the shared directory's disk between publications
    // (sharedRoom::available()) with which the next publication gives the smallest of them its copy, and with which it
    // gives all of them theirs.
    std::int64_t roomWanted = 0;
    std::int64_t roomForAll = 0;
    // The most free bytes that the disk could have beside the store and the audio copies that it names, with all
    // else on it removed (sharedRoom::mostAvailable): where roomForAll is more, the disk cannot hold all the audio.
    std::int64_t mostAvailable = 0;
    // The size of the store, of which the disk keeps a part free (sharedRoom::keptFree) for what the next publication
    // writes beside it.
    std::int64_t storeBytes = 0;
};

// Writes the store's text, then mirrors the shared recordings that have an entry in `audio` while the disk keeps
// room for the next publication, removes the audio that is no longer allowed, and publishes. A recording that cannot
// be mirrored goes without audio; no copy of audio that stays shared goes to make room for the text. When the audio
// folder itself fails, a store without audio is published and the failure is thrown afterwards; any other failure
// leaves the old store live. Out of space, the failure is ENOSPC, NoRoom where the text did not fit, and nothing was
// written that fills the disk again.
Written write(const ShareSnapshot& snapshot, const std::map<Uuid, AgentAudioSource>& audio,
              const Publication& publication);

// Publishes an empty store that says sharing is off, and then empties the audio folder.
void writeDisabled(const Publication& publication);

enum class Withholding { nothingReadable, removed, stillReadable };

// Takes the live store out of agents' reach, for when it lets them read what the user has withdrawn and cannot be
// replaced nor narrowed, for removeWithdrawn() to remove. That works on a full disk too; only a folder that cannot be
// changed at all keeps it readable. A store that another connection keeps busy is taken away as one that can be read:
// agents read it once that one lets go.
Withholding withhold(const Path& directory);

// Withdraws from the live store what `withdrawal` names, together with what earlier take-backs withdrew from it, and
// from the older stores that the store file may still hold, but for what the live store shares again, by
// writing beside it the small file that every read consults first; the store itself is left as it is until the next
// publication replaces it. So it costs what it withdraws, whatever the store holds. Its generation is the live
// store's. Whether agents now read nothing beyond it: false where that file could not be written, as on a full disk,
// or where the store is of another format, whose readers would not consult it.
//
// A store that another connection keeps busy for longer than a take-back waits, as the first to open a store after
// the others have closed it does while it rebuilds the index of the log by reading the whole of it, is not read:
// where `known` tells what the caller knows of the store in place, asked under the directory's lock under which
// publications make a store live, the file is written from that.
struct KnownStore {
    // The newest generation that the caller may have made live, or found in place: the file then holds for the store
    // in place, whichever of the older ones it is.
    std::int64_t generation = 0;
    // What of a withdrawal of an older generation that store does not share again.
    std::function<ShareWithdrawal(const ShareWithdrawal&)> stillWithdrawn;
};
bool withdraw(const Path& directory, ShareWithdrawal withdrawal,
              const std::function<std::optional<KnownStore>()>& known = {});

// Empties the live store's log into it as far as readers let it, waiting for none of them, and then removes what
// take-backs withdrew from the generations before the one that the store file itself now holds: until then, a store
// that lost its log (to a cleaner, say, or a copy of the folder without it) would be read at the generation before a
// take-back's publication, which still holds what went. Where readers keep the log from being emptied whole, the
// withdrawal stays for the next time, and nothing is given. Otherwise the generation that the store file holds. Fails
// as writing the store does.
std::optional<std::int64_t> settleShareStoreLog(const Path& directory);

// Writes beside the live store again what `withdrawal`, which withdraw() wrote there, withdraws from it, where the file
// that says so has gone, cannot be read or says less, as when someone removed or replaced it: also after the
// publications since, until the store file itself holds a later generation (settleShareStoreLog), since a store that
// loses its log meanwhile is read at one that still holds what went. Whether it had to, and whether agents now read
// nothing of it: false where the file could not be written.
struct Restored {
    bool amiss = false;
    bool withdrawn = true;
};
Restored keepWithdrawn(const Path& directory, const ShareWithdrawal& withdrawal);

// Moves out of agents' reach at once the audio of every recording but those in `retaining`, for removeWithdrawn() to
// remove. Fails with AudioFailure::unavailable, also where another program holds the audio folder's lock for longer
// than `patience` (AudioStore::waitedInVain).
void restrictAudio(const Path& directory, const std::set<Uuid>& retaining, bool keepLive,
                   std::chrono::milliseconds patience);

// Removes the clips that are too old or too many. A failure is only logged.
void sweepAudio(const Path& directory);
// The same, waiting for the audio folder's lock for at most `patience` where it is given.
void sweepAudioWithin(const Path& directory, std::optional<std::chrono::milliseconds> patience);

} // namespace orvane::AgentShareWriter
