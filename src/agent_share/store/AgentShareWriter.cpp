#include "agent_share/store/AgentShareWriter.h"

#include "agent_share/SharedDirectory.h"
#include "agent_share/SharedRoom.h"
#include "agent_share/audio/AudioStore.h"
#include "agent_share/store/AgentShareReader.h"
#include "agent_share/store/ShareQueries.h"
#include "agent_share/store/ShareStoreBuilder.h"
#include "base/Json.h"
#include "base/Log.h"
#include "base/Numbers.h"
#include "base/ScopeExit.h"
#include "base/Task.h"
#include "platform/files/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <mutex>
#include <ranges>

namespace orvane::AgentShareWriter {

namespace {

using Mirrors = std::map<Uuid, AudioMirror>;

constexpr std::string_view temporaryPrefix = ".agent-share.sqlite.";
// Room left beside the audio copies for each audio row, beyond what the disk keeps free (sharedRoom).
constexpr std::int64_t audioRowSlack = 1 << 10;

// What a file of `bytes` takes of a disk, in whole blocks of the usual size.
std::int64_t onDisk(std::int64_t bytes) {
    constexpr std::int64_t block = 4096;
    return (bytes + block - 1) / block * block;
}

void checkCurrent(const Publication& publication) {
    throwIfCancelled(publication.stop);
    require(publication.current(), Conflict::staleRevision);
}

// A store that cannot be read is no obstacle: replacing it is the cure. Nor is a generation used that the withdrawal
// beside the store names: a store that lost its log may read older than a publication that was committed, and a
// library put back from a copy would number the next one as that, which the withdrawal would then narrow.
void checkGeneration(const Publication& publication) {
    const auto stored =
        outcomeOf([&] {
            SQLiteDatabase db(publication.directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readOnly);
            return parseNumber<std::int64_t>(share::meta(db, "generation"));
        }).value_or(std::nullopt);
    const auto withdrawal =
        outcomeOf([&] { return readShareWithdrawal(publication.directory); }).value_or(std::nullopt);
    const auto newest = std::max(stored.value_or(0), withdrawal ? withdrawal->generation : 0);
    if ((stored || withdrawal) && newest >= publication.generation)
        throw Error(Conflict::supersededGeneration, newest);
}

FileDescriptor lockDirectory(const Path& directory) {
    auto locked = outcomeOf([&] {
        auto folder = openSharedDirectory(directory);
        folder.lock();
        return folder;
    });
    require(locked.has_value(), AudioFailure::unavailable);
    return std::move(*locked);
}

// The files of a store: itself and the log that SQLite keeps beside it in WAL mode, log first.
constexpr std::string_view storeFileSuffixes[] = {"-wal", "-shm", ""};

// A store under construction. Its lock tells it from one that a crash left behind, full of shared transcripts.
class TemporaryStore {
public:
    explicit TemporaryStore(const Path& directory) : TemporaryStore(directory, lockDirectory(directory)) {}
    // In the shared directory that `folder` has open and locked.
    TemporaryStore(const Path& directory, const FileDescriptor& folder)
        : path_(directory / fmt::format("{}{}.tmp", temporaryPrefix, Uuid::random())) {
        removeAbandoned(folder);
        lock_ = folder.openAt(path_.filename(), O_RDWR | O_CREAT | O_EXCL);
        lock_.lock();
    }
    ~TemporaryStore() {
        for (const auto suffix : storeFileSuffixes)
            unlink(fmt::format("{}{}", path_.native(), suffix).c_str());
    }

    const Path& path() const { return path_; }
    const FileDescriptor& file() const { return lock_; }
    // Empties it for a store to be built anew.
    void clear() const {
        if (ftruncate(lock_.get(), 0) != 0)
            throwErrno("ftruncate");
    }

    // Those that a crash left, full of shared transcripts, in the shared directory that `folder` has open and locked.
    static void removeAbandoned(const FileDescriptor& folder) {
        for (const auto& name : listFolder(folder))
            if (name.starts_with(temporaryPrefix))
                bestEffort("sharing", [&] { removeIfAbandoned(folder, name); });
    }

private:
    static void removeIfAbandoned(const FileDescriptor& folder, const std::string& name) {
        if (folder.openAt(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK).tryLock())
            removeFileAt(folder, name);
    }

    Path path_;
    FileDescriptor lock_;
};

// Dates the marker that says that the user shares after the withdrawal beside it: a take-back that stopped sharing,
// which that file may still name while the store has not been replaced, came before sharing was turned on again, and
// readers say that the store is being updated rather than that sharing is off.
void dateAfterWithdrawal(const FileDescriptor& folder, const FileDescriptor& marker) {
    const auto withdrawn = statusAt(folder, AgentShareFormat::withdrawalName);
    if (!withdrawn)
        return;
    timespec after = withdrawn->st_mtim;
    if (++after.tv_nsec == 1'000'000'000)
        after = {after.tv_sec + 1, 0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {{0, UTIME_OMIT},
                               std::tie(now.tv_sec, now.tv_nsec) > std::tie(after.tv_sec, after.tv_nsec) ? now : after};
    if (futimens(marker.get(), times) != 0)
        throwErrno("futimens");
}

// Tells readers whether the user shares, which a store that has gone missing, or one that a take-back of sharing
// still narrows, no longer can.
void markEnabled(const Path& directory, bool enabled) {
    bestEffort("sharing", [&] {
        const auto folder = openSharedDirectory(directory);
        if (enabled)
            dateAfterWithdrawal(folder,
                                folder.openAt(AgentShareFormat::enabledMarkerName, O_WRONLY | O_CREAT | O_NOFOLLOW));
        else
            removeFileAt(folder, AgentShareFormat::enabledMarkerName);
    });
}

// By one rename, and on the disk before it returns: a power cut must not bring back what the user has withdrawn.
// Unless it is the take-back that stops sharing, which has taken the marker away before, the marker that says that
// the user shares again stays dated after it.
void writeWithdrawal(const FileDescriptor& folder, const ShareWithdrawal& withdrawal, bool stopsSharing = false) {
    const auto temporary = fmt::format("{}{}.tmp", temporaryPrefix, Uuid::random());
    ScopeExit discard([&] { bestEffort("sharing", [&] { removeFileAt(folder, temporary); }); });
    {
        const auto file = folder.openAt(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
        file.write(encodeJson(withdrawal));
        file.sync();
    }
    renameReplacing(folder, temporary, folder, AgentShareFormat::withdrawalName);
    discard.dismiss();
    folder.sync();
    if (!stopsSharing && statusAt(folder, AgentShareFormat::enabledMarkerName))
        bestEffort("sharing", [&] {
            dateAfterWithdrawal(folder, folder.openAt(AgentShareFormat::enabledMarkerName, O_WRONLY | O_NOFOLLOW));
        });
}

// Whether another connection keeps the store busy now, as one that rebuilds the index of its log does. Not waited for.
bool isBusy(const Path& directory) {
    try {
        SQLiteDatabase db(directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readOnly,
                          std::chrono::milliseconds(0));
        db.execute("BEGIN; SELECT count(*) FROM meta; COMMIT");
        return false;
    } catch (const SQLiteError& error) {
        return error.isBusy();
    }
}

// Whether agents read the store now, or will once the connection that keeps it busy lets go of it.
bool mayBeRead(const Path& directory) {
    if (isBusy(directory))
        return true;
    const auto status = AgentShareReader(directory).status();
    return status.state == AgentShareStatus::State::ready || status.busy;
}

std::int64_t sizeOf(const Path& path) {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path, ignored);
    return ignored ? 0 : static_cast<std::int64_t>(size);
}

std::int64_t freeSpace(const Path& directory) {
    return sharedRoom::available(directory);
}

// The stores that did not fit, by shared directory: how many recordings one held, the free bytes that it asked for,
// and the free bytes with which it is begun again. This keeps a retry from filling the disk again with the same store.
// A publication that succeeds forgets it.
class UnfittedStores {
public:
    struct Unfitted {
        std::size_t recordings = 0;
        std::int64_t wanted = 0;
        std::int64_t retried = 0;
    };

    static UnfittedStores& shared() {
        static UnfittedStores stores;
        return stores;
    }

    void note(const Path& directory, const Unfitted& store) {
        const std::scoped_lock lock(mutex_);
        stores_.insert_or_assign(directory, store);
    }

    void forget(const Path& directory) {
        const std::scoped_lock lock(mutex_);
        stores_.erase(directory);
    }

    // The last store that did not fit, where one of `recordings` is known to need as much: a smaller one may fit
    // where the last did not.
    std::optional<Unfitted> of(const Path& directory, std::size_t recordings) const {
        const std::scoped_lock lock(mutex_);
        const auto found = stores_.find(directory);
        if (found == stores_.end() || recordings < found->second.recordings)
            return std::nullopt;
        return found->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<Path, Unfitted> stores_;
};

// What an update in place that ran out of room writes on the disk, where that is known: the most that it writes into
// the log beside the store, and what the store grows by once the log is emptied into it.
struct UpdateBound {
    std::int64_t log = 0;
    std::int64_t growth = 0;
};

// The free bytes with which a publication that ran out of room with `free`, beside a store of `storeBytes`, fits:
// where what its update writes is known, room for its log, the log's index, its audio rows and its commit, and for
// the pages that the store gains when its log is emptied into it, all of which are on the disk at once; and once the
// log is emptied and gives its room back, the disk still keeps free what it keeps beside the grown store. Otherwise
// more than it had.
std::int64_t roomToFit(std::optional<std::int64_t> free, std::optional<UpdateBound> bound, std::int64_t storeBytes) {
    const auto more = free.value_or(0) + 1 + sharedRoom::storeSlack;
    if (!bound)
        return more;
    // The log's index takes 32 KiB for each 4096 of its pages, which are larger than 4096 bytes each.
    constexpr std::int64_t walHeader = 32;
    const auto index = (bound->log / 4096 / 4096 + 1) * (32 << 10);
    const auto log = onDisk(bound->log + walHeader) + sharedRoom::storeSlack;
    const auto needed =
        onDisk(index) + onDisk(bound->growth) + std::max(log, sharedRoom::keptFree(storeBytes + onDisk(bound->growth)));
    return free && needed <= *free ? more : needed;
}

// The free bytes with which a publication that asked for `wanted` is begun again: all but the slack that the figure
// keeps for its audio rows and its commit, which take far less. So what another program or an agent's access log
// writes on the disk after the user has freed the figure does not keep the update out; one that still runs out of
// room then asks for more than it had.
std::int64_t roomToRetry(std::int64_t wanted) {
    return wanted - sharedRoom::storeSlack;
}

// What a publication that does not fit says, measured once it has given back what it took. It is begun again with
// `retried` free where that is known; otherwise with the figure less its slack, or, where the figure is a bound of what
// it writes (`measured`) beyond all that the disk could ever give, with all of that, in which it may still fit, and
// with more than the `free` bytes that it did not fit with: until the disk changes so, as when it grows or the audio
// copies go, another try would only write and roll back as much again.
NoRoom noRoom(const Path& directory, std::int64_t wanted, const std::string& what, bool measured,
              std::optional<std::int64_t> free, std::optional<std::int64_t> retried = std::nullopt) {
    // No audio copy that stays shared goes to make room for text, so the user cannot free what they take.
    const auto mostAvailable =
        outcomeOf([&] { return sharedRoom::mostAvailable(directory) - AudioStore::keptBytes(directory); }).value_or(0);
    const bool beyondDisk = !NoRoom::fits(wanted, mostAvailable);
    const auto withAllOfIt = std::max(mostAvailable, roomToFit(free, std::nullopt, 0));
    return NoRoom(wanted, what, sharedRoom::storeBytes(directory), mostAvailable,
                  retried.value_or(measured && beyondDisk ? withAllOfIt : roomToRetry(wanted)));
}

// Takes the store in place away, log first, so that no store put there later can be read with a log of this one.
void removeLiveStore(const FileDescriptor& folder) {
    for (const auto suffix : storeFileSuffixes)
        removeFileAt(folder, fmt::format("{}{}", AgentShareFormat::databaseName, suffix));
}

// The device and inode of the store in place, to tell it from one put there since; none where there is none. Fails
// where that cannot be told.
std::optional<std::pair<dev_t, ino_t>> liveIdentity(const Path& directory) {
    struct stat status{};
    if (lstat((directory / AgentShareFormat::databaseName).c_str(), &status) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throwErrno("lstat");
    }
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
    return std::pair(status.st_dev, status.st_ino);
}

// Whether the store is beside an empty or missing log and a withdrawal of another generation than the one that it
// names.
bool emptyLogBesideAnotherWithdrawal(const Path& directory) {
    const auto path = directory / AgentShareFormat::databaseName;
    if (!storeLogEmpty(path))
        return false;
    const auto withdrawal = outcomeOf([&] { return readShareWithdrawal(directory); }).value_or(std::nullopt);
    if (!withdrawal)
        return false;
    const auto stored = outcomeOf([&] {
                            SQLiteDatabase db(path, SQLiteDatabase::Access::readOnly);
                            return parseNumber<std::int64_t>(share::meta(db, "generation"));
                        }).value_or(std::nullopt);
    return stored != withdrawal->generation;
}

// A store beside an empty or missing log and a withdrawal of another generation than the one that it names may have
// lost its log: its file may then be of an older generation than the publications since, or, where the emptying of
// its log was cut short before, hold pages of two (storeLogEmpty). It is not brought up to date from what it holds.
// The emptying of the last publication's log makes the log empty and then removes the withdrawal of the store before
// under the directory's lock (settleShareStoreLog): what looks so is looked at again under it.
bool mayHaveLostItsLog(const Path& directory) {
    if (!emptyLogBesideAnotherWithdrawal(directory))
        return false;
    const auto folder = lockDirectory(directory);
    return emptyLogBesideAnotherWithdrawal(directory);
}

// Whether the disk has `bytes` free beyond the room that it keeps (sharedRoom).
bool hasRoomBeyondKept(const Path& directory, std::int64_t bytes) {
    return outcomeOf([&] { return freeSpace(directory) - sharedRoom::keptFree(std::int64_t(0)); }).value_or(0) >= bytes;
}

// The store brought to a snapshot, made live by commit(): in place, within one transaction, where the live store can
// be brought up to date, so that a reader sees the generation before or after it and a kill rolls it back; otherwise
// built whole under a temporary name and renamed into place, where the live one is first taken away, as one of
// another format, so that the disk never holds two stores. Nothing written to make room goes: a publication that runs
// out of it leaves the disk as it found it, and one that does not fit where the last one that ran out of room did not
// is not even begun, so that a retry does not fill the disk each time.
class StoreUpdate {
public:
    // Where audio is shared, `largestAudio` holds audio rows at least as large as those that the commit will write.
    StoreUpdate(const Publication& publication, const ShareSnapshot* snapshot, std::optional<Mirrors> mirrors,
                const Mirrors& largestAudio = {})
        : publication_(publication), snapshot_(snapshot) {
        checkCurrent(publication);
        makeFolders(publication.directory);
        if (snapshot)
            markEnabled(publication.directory, true);
        const auto free = outcomeOf([&] { return freeSpace(publication.directory); });
        if (const auto unfitted = UnfittedStores::shared().of(publication.directory, recordings());
            unfitted && free && *free < unfitted->retried)
            throw noRoom(publication.directory, unfitted->wanted,
                         fmt::format("no room for the share store, which fits with {} bytes free", unfitted->wanted),
                         false, std::nullopt, unfitted->retried);
        try {
            const bool sharesAudio = mirrors.has_value();
            write(std::move(mirrors));
            if (live_ && sharesAudio) {
                // Each recording is told to be without room, too, in the one row that names them.
                const auto keys = std::views::keys(largestAudio);
                commitTail_ = live_->measureCommitTail(largestAudio, std::set<Uuid>(keys.begin(), keys.end()));
            }
            requireRoomToSettle();
        } catch (const std::exception& error) {
            if (!isOutOfSpace(error))
                throw;
            const bool inPlace = live_.has_value();
            const auto logBound = inPlace ? live_->logBound() : std::nullopt;
            const auto bound =
                logBound ? std::optional(UpdateBound{*logBound, live_->growth().value_or(0)}) : std::nullopt;
            const auto wanted = roomToFit(free ? std::optional(*free) : std::nullopt, bound,
                                          sharedRoom::storeBytes(publication.directory));
            live_.reset();
            draft_.reset();
            // The log that the rolled back transaction grew is given back to the disk.
            if (inPlace)
                bestEffort("sharing", [&] { emptyShareStoreLog(livePath()); });
            auto failure = noRoom(
                publication.directory, wanted,
                fmt::format("no room for the share store, which fits with {} bytes free: {}", wanted, error.what()),
                logBound.has_value(), free ? std::optional(*free) : std::nullopt);
            if (free)
                UnfittedStores::shared().note(
                    publication.directory,
                    {.recordings = recordings(), .wanted = wanted, .retried = failure.retried()});
            throw failure;
        }
    }

    // The size of the store.
    std::int64_t bytes() const { return sizeOf(draft_ ? draft_->path() : livePath()); }
    // What the store file grows by once the log of an update in place is emptied into it, as the disk counts it.
    std::int64_t growth() const { return live_ ? onDisk(live_->growth().value_or(0)) : 0; }
    // What the commit of an update in place still adds beside the store once its audio rows are replaced; nothing
    // for a store built whole, which holds them before it is made live.
    ShareStoreUpdate::CommitTail commitTail() const { return commitTail_; }
    // What it has written beside the store in place before its commit, its log and the log's index: the next
    // publication writes about as much.
    std::int64_t logBytes() const {
        if (!live_)
            return 0;
        const auto live = livePath().string();
        return onDisk(sizeOf(Path(live + "-wal"))) + onDisk(sizeOf(Path(live + "-shm")));
    }

    // Names these copies in place of those that it was written with; none says that audio is not shared.
    void setAudio(const std::optional<Mirrors>& mirrors, const std::set<Uuid>& withoutRoom = {}) {
        if (live_)
            live_->setAudio(mirrors, withoutRoom);
        else
            setShareStoreAudio(draft_->path(), mirrors, withoutRoom);
    }

    void commit() {
        // A new store's writes have not been flushed: a power cut after the rename must not leave one that is not
        // whole. A commit in place is on the disk when it returns.
        if (draft_) {
            finishShareStore(draft_->path());
            keepShareStoreLog(draft_->path());
            draft_->file().sync();
        }
        auto folder = lockDirectory(publication_.directory);
        checkGeneration(publication_);
        checkCurrent(publication_);
        bool withdrew = false;
        publication_.commit([&] {
            throwIfCancelled(publication_.stop);
            withdrew = withdrawAtCommit(folder);
            if (live_) {
                // A store taken away or replaced since it was opened is not the one that agents read.
                require(liveIdentity(publication_.directory) == identity_, Conflict::staleRevision);
                live_->commit();
            } else {
                // With the log that every reader needs already beside it: one that can make no file there, as in a
                // folder that cannot be changed or on a read-only mount, could not read it without.
                for (const auto suffix : storeFileSuffixes)
                    renameReplacing(folder, fmt::format("{}{}", draft_->path().filename().native(), suffix), folder,
                                    fmt::format("{}{}", AgentShareFormat::databaseName, suffix));
            }
        });
        live_.reset();
        if (draft_) {
            // Without this, a power cut could bring back a store that the user has withdrawn.
            bestEffort("sharing", [&] { folder.sync(); });
            // It withdraws nothing from the new store, which holds nothing that was withdrawn, unless it was written
            // at the commit, and is whole in its own file. A commit in place is only in the log until that is emptied
            // (settleShareStoreLog).
            if (!withdrew)
                bestEffort("sharing", [&] { removeFileAt(folder, AgentShareFormat::withdrawalName); });
        }
        UnfittedStores::shared().forget(publication_.directory);
        if (!snapshot_)
            markEnabled(publication_.directory, false);
        if (!snapshot_ && AudioStore::exists(publication_.directory))
            AudioStore(publication_.directory, AudioStore::shortWait).removeIf([&](const std::string& name) {
                return !audioNames::belongsToNewerWriter(name, publication_.generation);
            });
        // It takes the directory's lock in its turn.
        {
            const auto released = std::move(folder);
        }
        publication_.afterwards([directory = publication_.directory] { return settleShareStoreLog(directory); });
    }

private:
    std::size_t recordings() const { return snapshot_ ? snapshot_->recordings.size() : 0; }

    // Writes down beside the store, in the shared directory that `folder` has open and locked, what the caller
    // withdraws from the snapshot since it was read, naming the new generation: with what an earlier withdrawal still
    // withdraws, since the store file may hold that earlier store yet, but for what the new store shares again. Whether
    // there was anything. Fails where it cannot be written, which leaves the old store live.
    bool withdrawAtCommit(const FileDescriptor& folder) const {
        auto withdrawal = publication_.withdrawnAtCommit();
        if (withdrawal.empty())
            return false;
        withdrawal.generation = publication_.generation;
        if (const auto earlier = readShareWithdrawal(publication_.directory))
            withdrawal.add(earlier->generation >= withdrawal.generation || !snapshot_
                               ? *earlier
                               : stillWithdrawnBeside(*snapshot_, *earlier));
        writeWithdrawal(folder, withdrawal);
        return true;
    }
    Path livePath() const { return publication_.directory / AgentShareFormat::databaseName; }

    void write(std::optional<Mirrors> mirrors) {
        const ShareStoreContent content{
            snapshot_,
            std::move(mirrors),
            publication_.generation,
            publication_.now,
            publication_.awaitRecording,
            publication_.inputsOf,
            publication_.inputsWithNamesTurnedOf,
            publication_.spokenNames,
            publication_.awaitingAll,
            [directory = publication_.directory](std::int64_t bytes) { return hasRoomBeyondKept(directory, bytes); },
            publication_.doneWith};
        const auto checkpoint = [&] { checkCurrent(publication_); };
        if (openLive()) {
            bestEffort("sharing", [&] { TemporaryStore::removeAbandoned(lockDirectory(publication_.directory)); });
            try {
                live_->write(content, checkpoint);
                return;
            } catch (const SQLiteError& error) {
                // Rows that are not what the store's own record of them says, as in a file that lost its log inside
                // the emptying of it, cannot be brought up to date from that record.
                if (!error.isDamaged() && !error.brokeAConstraint())
                    throw;
                logWarning("sharing", "The live share store does not hold what it says, so it is built whole: {}",
                           error.what());
                live_.reset();
            }
        }
        {
            const auto folder = lockDirectory(publication_.directory);
            checkGeneration(publication_);
            removeLiveStore(folder);
            draft_.emplace(publication_.directory, folder);
        }
        buildShareStore(draft_->path(), content, checkpoint);
    }

    // An update in place that grows the store goes on to its commit only where the disk, with its log written, has
    // room for the pages that the store gains once that log is emptied into it, and then, with the log's room given
    // back, still for the access log: the log fitting is not enough, since its commit would then leave it on a full
    // disk that it can never be emptied from. It may take the room kept for what an update writes beside the store,
    // which is what that room is for; the figure that a failure asks for keeps that room too (roomToFit).
    void requireRoomToSettle() const {
        if (!live_ || live_->growth().value_or(0) == 0)
            return;
        const auto free = outcomeOf([&] { return freeSpace(publication_.directory); });
        if (!free)
            return;
        // What the commit still writes into the log: its last pages, and the audio rows.
        constexpr std::int64_t commitSlack = 64 << 10;
        const auto log = onDisk(sizeOf(Path(livePath().string() + "-wal")));
        if (*free < growth() + commitSlack ||
            *free + log - growth() < static_cast<std::int64_t>(AgentShareLimits::accessLogMaximumBytes))
            throw std::system_error(ENOSPC, std::generic_category(),
                                    fmt::format("no room to empty the update's log into the store, which grows by {} "
                                                "bytes",
                                                growth()));
    }

    // Whether the live store is open, in a transaction, to be brought up to date. One that is missing, damaged or of
    // another layout is only no help.
    bool openLive() {
        identity_ = liveIdentity(publication_.directory);
        if (!identity_)
            return false;
        if (mayHaveLostItsLog(publication_.directory)) {
            logInfo("sharing", "The live share store may have lost its log, so it is built whole");
            return false;
        }
        try {
            live_.emplace(livePath());
            if (live_->begin())
                return true;
            logInfo("sharing",
                    "The live share store is not one that is brought up to date in place, so it is built whole");
        } catch (const SQLiteError& error) {
            // A store that lost its log beside a reader that holds the log's index cannot be read by anyone until a
            // new one takes its place. Anything else, as a store that stays busy or cannot be read for a while, says
            // nothing of what it holds: it fails the publication and leaves the store as it is. A disk that is full
            // or read-only says so.
            if (error.isDamaged()) {
                logWarning("sharing", "The live share store is damaged, so it is built whole: {}", error.what());
            } else if (!isUnwritable(error) && storeLogLost(livePath())) {
                logWarning("sharing", "The live share store lost its log, so it is built whole: {}", error.what());
            } else {
                logWarning("sharing", "The live share store could not be read, so it is left in place: {}",
                           error.what());
                if (isUnwritable(error))
                    throw;
                throw UnreadStore(error);
            }
        }
        live_.reset();
        return false;
    }

    const Publication& publication_;
    const ShareSnapshot* snapshot_;
    std::optional<std::pair<dev_t, ino_t>> identity_;
    std::optional<ShareStoreUpdate> live_;
    std::optional<TemporaryStore> draft_;
    ShareStoreUpdate::CommitTail commitTail_;
};

void replace(const Publication& publication, const ShareSnapshot* snapshot, std::optional<Mirrors> mirrors) {
    StoreUpdate(publication, snapshot, std::move(mirrors)).commit();
}

// Audio rows at least as large as any that a publication of `snapshot` writes: a copy of each recording whose audio
// `audio` offers, named as AudioStore names a copy, with the widest stamps that a file can have.
Mirrors largestMirrors(const ShareSnapshot& snapshot, const std::map<Uuid, AgentAudioSource>& audio) {
    constexpr auto widest = std::numeric_limits<std::int64_t>::max();
    constexpr auto widestNumber = std::numeric_limits<std::uint64_t>::max();
    const AudioStamp stamp{
        .device = widestNumber, .inode = widestNumber, .bytes = widest, .changed = widest, .nanos = widest};
    Mirrors mirrors;
    for (const auto& recording : snapshot.recordings)
        if (const auto id = Uuid::parse(recording.id); id && audio.contains(*id)) {
            const auto& source = audio.at(*id);
            mirrors.emplace(*id, AudioMirror{.name = fmt::format("{}g{}-{}.{}", audioNames::mirrorPrefix(*id, false),
                                                                 widest, Uuid::random(), source.suffix),
                                             .stamp = stamp,
                                             .original = stamp,
                                             .fingerprint = source.fingerprint});
        }
    return mirrors;
}

// Brings the audio folder in line with a snapshot. The mirrors that it made go with it, unless they are kept.
class AudioPreparation {
public:
    // A new copy is made only where it leaves `keepingFree` bytes on the disk, beside the store and the `logBytes`
    // that its update has written beside it so far, which the next one will write again, and beyond the `growth`
    // that the store takes once that log is emptied into it and what the commit still adds, its `tail`.
    AudioPreparation(const ShareSnapshot& snapshot, const Publication& publication, std::int64_t keepingFree,
                     std::int64_t logBytes, std::int64_t growth, ShareStoreUpdate::CommitTail tail)
        : snapshot_(snapshot),
          publication_(publication),
          keepingFree_(keepingFree),
          logBytes_(logBytes),
          growth_(growth + tail.growth),
          tailLog_(tail.log) {}

    ~AudioPreparation() {
        if (!created_.empty())
            bestEffort("sharing", [&] {
                AudioStore(publication_.directory, AudioStore::shortWait).removeIf([&](const auto& name) {
                    return created_.contains(name);
                });
            });
    }

    Mirrors run(const std::map<Uuid, AgentAudioSource>& sources) {
        if (snapshot_.shareAudio)
            mirrorRecordings(sources);
        if (AudioStore::exists(publication_.directory))
            removeWhatIsNotAllowed();
        return mirrors_;
    }

    void keep() { created_.clear(); }
    // The recordings whose audio had no room.
    const std::set<Uuid>& withoutRoom() const { return withoutRoom_; }
    // The free bytes between publications with which the next one gives the smallest of them room, or all of them.
    std::int64_t roomWanted() const { return roomWanted_ + keepingFree_ + logBytes_; }
    std::int64_t roomForAll() const { return bytesWithoutRoom_ + keepingFree_ + logBytes_; }
    // What the copies that it keeps take of the disk.
    std::int64_t keptBytes() const {
        std::int64_t bytes = 0;
        for (const auto& mirror : std::views::values(mirrors_))
            bytes += onDisk(mirror.stamp.bytes);
        return bytes;
    }

private:
    void mirrorRecordings(const std::map<Uuid, AgentAudioSource>& sources) {
        makeFolders(publication_.directory);
        const auto index =
            outcomeOf([&] { return AgentShareReader(publication_.directory).audioIndex(); }).value_or(Mirrors());
        for (const auto& recording : snapshot_.recordings)
            if (const auto id = Uuid::parse(recording.id); id && sources.contains(*id))
                mirror(*id, sources.at(*id), index.contains(*id) ? std::optional(index.at(*id)) : std::nullopt);
    }

    void mirror(const Uuid& id, const AgentAudioSource& offered, const std::optional<AudioMirror>& prior) {
        checkCurrent(publication_);
        const auto source = outcomeOf([&] { return offered.verified(prior, publication_.stop); });
        if (!source)
            return;
        const auto prefix = audioNames::mirrorPrefix(id, false);
        // Where no store names the recording's copy any longer, as once the store was taken away, the copy that the
        // folder still holds is kept: no copy of what stays shared goes for want of room to make it again.
        auto known = prior;
        if (!source->isMirroredBy(known))
            known = outcomeOf([&] {
                        return AudioStore::sealedCopyOf(publication_.directory, *source, prefix,
                                                        publication_.generation, publication_.stop);
                    }).value_or(std::nullopt);
        const AudioStore store(publication_.directory, AudioStore::shortWait);
        checkCurrent(publication_);
        if (publication_.withdrawnSince(id))
            return;
        // A copy that the live store names but that went to make room for a store is made again only where it fits.
        const bool kept = source->isMirroredBy(known) && outcomeOf([&] { store.read(*known, prefix); }).has_value();
        if (!kept) {
            checkGeneration(publication_);
            if (!hasRoomFor(source->original.bytes)) {
                withoutRoom_.insert(id);
                const auto taken = onDisk(source->original.bytes);
                roomWanted_ = withoutRoom_.size() == 1 ? taken : std::min(roomWanted_, taken);
                bytesWithoutRoom_ += taken;
                return;
            }
        }
        const auto made =
            outcomeOf([&] { return store.mirror(*source, prefix, known, publication_.generation, publication_.stop); });
        if (!made)
            return;
        if (*made != known)
            created_.insert(made->name);
        mirrors_.emplace(id, *made);
    }

    bool hasRoomFor(std::int64_t bytes) const {
        // While the log is emptied into the store, both take their room, and the log holds what the commit writes
        // into it after the copies; once it is emptied, the log gives its room back to the store's growth.
        const auto needed = std::max(keepingFree_ + std::max<std::int64_t>(0, growth_ - logBytes_), growth_ + tailLog_);
        return outcomeOf([&] { return freeSpace(publication_.directory); }).value_or(0) - bytes >= needed;
    }

    void removeWhatIsNotAllowed() const {
        const auto directoryLock = lockDirectory(publication_.directory);
        checkGeneration(publication_);
        const AudioStore store(publication_.directory, AudioStore::shortWait);
        checkCurrent(publication_);
        store.removeIf([this](const std::string& name) { return !isAllowed(name); });
    }

    bool isAllowed(const std::string& name) const {
        if (audioNames::isLive(name))
            return snapshot_.shareAudio && snapshot_.liveAllowed;
        const auto owner = audioNames::owner(name);
        const auto found = owner ? mirrors_.find(*owner) : mirrors_.end();
        return (found != mirrors_.end() && (name.starts_with("clip-") || name == found->second.name)) ||
               audioNames::belongsToNewerWriter(name, publication_.generation);
    }

    const ShareSnapshot& snapshot_;
    const Publication& publication_;
    const std::int64_t keepingFree_;
    const std::int64_t logBytes_;
    const std::int64_t growth_;
    const std::int64_t tailLog_;
    Mirrors mirrors_;
    std::set<std::string> created_;
    std::set<Uuid> withoutRoom_;
    // Of the smallest copy without room, and of them all.
    std::int64_t roomWanted_ = 0;
    std::int64_t bytesWithoutRoom_ = 0;
};

} // namespace

Written write(const ShareSnapshot& snapshot, const std::map<Uuid, AgentAudioSource>& audio,
              const Publication& publication) {
    checkCurrent(publication);
    checkGeneration(publication);
    StoreUpdate draft(publication, &snapshot, snapshot.shareAudio ? std::optional(Mirrors()) : std::nullopt,
                      snapshot.shareAudio ? largestMirrors(snapshot, audio) : Mirrors());
    // Room for what the next publication writes beside the store as it will have grown and for the access log, and
    // for this one's audio rows.
    const auto keepingFree =
        sharedRoom::keptFree(draft.bytes() + draft.growth()) + std::ssize(snapshot.recordings) * audioRowSlack;
    AudioPreparation preparation(snapshot, publication, keepingFree, draft.logBytes(), draft.growth(),
                                 draft.commitTail());
    std::optional<Mirrors> mirrors;
    try {
        mirrors = preparation.run(audio);
    } catch (const std::exception& error) {
        if (!isCancelled(error) && !errorCode<Conflict>(error)) {
            draft.setAudio(std::nullopt);
            draft.commit();
        }
        throw;
    }
    if (snapshot.shareAudio)
        draft.setAudio(mirrors, preparation.withoutRoom());
    draft.commit();
    const auto storeBytes = draft.bytes();
    preparation.keep();
    const auto& withoutRoom = preparation.withoutRoom();
    if (withoutRoom.empty())
        return {.storeBytes = storeBytes};
    const auto mostAvailable = outcomeOf([&] { return sharedRoom::mostAvailable(publication.directory); });
    return {.audioWithoutRoom = withoutRoom.size(),
            .roomWanted = preparation.roomWanted(),
            .roomForAll = preparation.roomForAll(),
            .mostAvailable = mostAvailable ? *mostAvailable - preparation.keptBytes() : 0,
            .storeBytes = storeBytes};
}

void writeDisabled(const Publication& publication) {
    replace(publication, nullptr, std::nullopt);
}

std::optional<std::int64_t> settleShareStoreLog(const Path& directory) {
    ShareStoreLogEmptying emptying(directory / AgentShareFormat::databaseName);
    if (!emptying.copy())
        return std::nullopt;
    // The log is made empty, and the withdrawal of an older store that it held then goes, under the lock under which a
    // publication looks for a store that lost its log (mayHaveLostItsLog): an emptied log beside that withdrawal would
    // look so. A take-back may write the withdrawal of the store that now holds it meanwhile; that one stays.
    const auto folder = lockDirectory(directory);
    const auto held = emptying.truncate();
    if (!held)
        return std::nullopt;
    const auto withdrawal = outcomeOf([&] { return readShareWithdrawal(directory); }).value_or(std::nullopt);
    if (withdrawal && withdrawal->generation < *held)
        removeFileAt(folder, AgentShareFormat::withdrawalName);
    return held;
}

namespace {

// Adds to `withdrawal`, of the store in place, what `earlier` still withdraws: one of an older store is still there
// since the store file may hold that store yet, the publications since being only in its log (settleShareStoreLog),
// and what it withdrew stays, unless this store shares it again (`stillWithdrawn`).
template <class StillWithdrawn>
void addEarlier(ShareWithdrawal& withdrawal, const std::optional<ShareWithdrawal>& earlier,
                StillWithdrawn stillWithdrawn) {
    if (earlier)
        withdrawal.add(earlier->generation >= withdrawal.generation ? *earlier : stillWithdrawn(*earlier));
}

// `withdrawal` of the store in place, with what the withdrawal beside it still withdraws, as the store tells.
ShareWithdrawal ofStoreInPlace(const Path& directory, ShareWithdrawal withdrawal) {
    SQLiteDatabase db(directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readOnly);
    db.execute("BEGIN");
    if (share::meta(db, "format_version") != fmt::to_string(AgentShareFormat::version))
        throw std::runtime_error("the live share store is of another format");
    withdrawal.generation = parseNumber<std::int64_t>(share::meta(db, "generation")).value_or(0);
    addEarlier(withdrawal, readShareWithdrawal(directory),
               [&](const ShareWithdrawal& earlier) { return stillWithdrawnBeside(db, earlier); });
    db.execute("COMMIT");
    return withdrawal;
}

} // namespace

bool withdraw(const Path& directory, ShareWithdrawal withdrawal,
              const std::function<std::optional<KnownStore>()>& known) {
    if (withdrawal.empty())
        return true;
    const bool stopsSharing = withdrawal.sharing;
    return bestEffort("sharing", [&] {
        // Publications rename the store under this lock, and remove the withdrawal after it.
        const auto folder = lockDirectory(directory);
        if (!statusAt(folder, AgentShareFormat::databaseName))
            return;
        try {
            withdrawal = ofStoreInPlace(directory, withdrawal);
        } catch (const SQLiteError& error) {
            // Waiting until the store can be read would keep the take-back's commit, and the whole library, waiting
            // for as long as someone else keeps the store busy; without a file to say so, the store would have to go.
            const auto store = error.isBusy() && known ? known() : std::nullopt;
            if (!store)
                throw;
            logInfo("sharing", "The share store is busy, so a take-back names the generation {} that it knows: {}",
                    store->generation, error.what());
            withdrawal.generation = store->generation;
            addEarlier(withdrawal, readShareWithdrawal(directory), store->stillWithdrawn);
        }
        // Before the file that says so: a marker dated after it would say that the user shares again.
        if (stopsSharing)
            markEnabled(directory, false);
        writeWithdrawal(folder, withdrawal, stopsSharing);
    });
}

Restored keepWithdrawn(const Path& directory, const ShareWithdrawal& withdrawal) {
    Restored restored;
    restored.withdrawn = bestEffort("sharing", [&] {
        const auto folder = lockDirectory(directory);
        if (!statusAt(folder, AgentShareFormat::databaseName))
            return;
        // A file that cannot be read withdraws nothing that is known.
        const auto stated = outcomeOf([&] { return readShareWithdrawal(directory); }).value_or(std::nullopt);
        // A later take-back's, which holds all that this one still withdraws from the store.
        if (stated && stated->generation > withdrawal.generation)
            return;
        auto whole = withdrawal;
        if (stated && stated->generation == withdrawal.generation)
            whole.add(*stated);
        if (stated && *stated == whole)
            return;
        restored.amiss = true;
        writeWithdrawal(folder, whole);
    });
    return restored;
}

Withholding withhold(const Path& directory) {
    if (!mayBeRead(directory))
        return Withholding::nothingReadable;
    const bool removed = bestEffort("sharing", [&] {
        const auto folder = lockDirectory(directory);
        withdrawEntry(directory, folder, AgentShareFormat::databaseName);
        // Its log would otherwise be read with a store put there later.
        bestEffort("sharing", [&] { removeLiveStore(folder); });
        bestEffort("sharing", [&] { folder.sync(); });
    });
    return removed || !mayBeRead(directory) ? Withholding::removed : Withholding::stillReadable;
}

void restrictAudio(const Path& directory, const std::set<Uuid>& retaining, bool keepLive,
                   std::chrono::milliseconds patience) {
    AudioStore(directory, patience).withdrawIf([&](const std::string& name) {
        const auto owner = audioNames::owner(name);
        return audioNames::isLive(name) ? !keepLive : !owner || !retaining.contains(*owner);
    });
}

void sweepAudio(const Path& directory) {
    sweepAudioWithin(directory, std::nullopt);
}

void sweepAudioWithin(const Path& directory, std::optional<std::chrono::milliseconds> patience) {
    if (AudioStore::exists(directory) && !outcomeOf([&] { AudioStore(directory, patience).pruneExports(); }))
        logError("sharing", "Agent audio cache sweep failed");
}

} // namespace orvane::AgentShareWriter
