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

#include <mutex>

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

// A store that cannot be read is no obstacle: replacing it is the cure.
void checkGeneration(const Publication& publication) {
    const auto stored = outcomeOf([&] {
        SQLiteDatabase db(publication.directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readOnly);
        return parseNumber<std::int64_t>(share::meta(db, "generation"));
    });
    if (stored && *stored >= publication.generation)
        throw Error(Conflict::supersededGeneration, **stored);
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

// A store under construction. Its lock tells it from one that a crash left behind, full of shared transcripts.
class TemporaryStore {
public:
    explicit TemporaryStore(const Path& directory) : TemporaryStore(directory, lockDirectory(directory)) {}
    // In the shared directory that `folder` has open and locked.
    TemporaryStore(const Path& directory, const FileDescriptor& folder)
        : path_(directory / fmt::format("{}{}.tmp", temporaryPrefix, Uuid::random())) {
        for (const auto& name : listFolder(folder))
            if (name.starts_with(temporaryPrefix))
                bestEffort("sharing", [&] { removeIfAbandoned(folder, name); });
        lock_ = folder.openAt(path_.filename(), O_RDWR | O_CREAT | O_EXCL);
        lock_.lock();
    }
    ~TemporaryStore() { unlink(path_.c_str()); }

    const Path& path() const { return path_; }
    const FileDescriptor& file() const { return lock_; }
    // Empties it for a store to be built anew.
    void clear() const {
        if (ftruncate(lock_.get(), 0) != 0)
            throwErrno("ftruncate");
    }

private:
    static void removeIfAbandoned(const FileDescriptor& folder, const std::string& name) {
        if (folder.openAt(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK).tryLock())
            removeFileAt(folder, name);
    }

    Path path_;
    FileDescriptor lock_;
};

// Tells readers whether the user shares, which a store that has gone missing no longer can.
void markEnabled(const Path& directory, bool enabled) {
    bestEffort("sharing", [&] {
        const auto folder = openSharedDirectory(directory);
        if (enabled)
            folder.openAt(AgentShareFormat::enabledMarkerName, O_WRONLY | O_CREAT | O_NOFOLLOW);
        else
            removeFileAt(folder, AgentShareFormat::enabledMarkerName);
    });
}

// By one rename, and on the disk before it returns: a power cut must not bring back what the user has withdrawn.
void writeWithdrawal(const FileDescriptor& folder, const ShareWithdrawal& withdrawal) {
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
}

bool isReadable(const Path& directory) {
    return AgentShareReader(directory).status().state == AgentShareStatus::State::ready;
}

// Removes the copies of saved recordings that an older publication made, which the live store may still name: what
// is left of their audio, agents are told, cannot be read. Whether any went.
bool dropSavedAudio(const Publication& publication) {
    if (!AudioStore::exists(publication.directory))
        return false;
    bool dropped = false;
    bestEffort("sharing", [&] {
        AudioStore(publication.directory).removeIf([&](const std::string& name) {
            const bool older =
                name.starts_with("saved-") && !audioNames::belongsToNewerWriter(name, publication.generation);
            dropped = dropped || older;
            return older;
        });
    });
    return dropped;
}

// The room that dropSavedAudio() would free.
std::int64_t savedAudioBytes(const Publication& publication) {
    std::int64_t bytes = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(publication.directory / "AgentAudio", ignored)) {
        const auto name = entry.path().filename().string();
        struct stat status{};
        if (name.starts_with("saved-") && !audioNames::belongsToNewerWriter(name, publication.generation) &&
            lstat(entry.path().c_str(), &status) == 0)
            bytes += static_cast<std::int64_t>(status.st_blocks) * 512;
    }
    return bytes;
}

std::int64_t sizeOf(const Path& path) {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path, ignored);
    return ignored ? 0 : static_cast<std::int64_t>(size);
}

std::int64_t freeSpace(const Path& directory) {
    return sharedRoom::available(directory);
}

// The most that bringing a copy of the store at `path` up to date adds to it beyond what changed: each search index
// may be merged anew, one after the other, into the store's free pages first and then at its end. 0 where it cannot
// be read.
std::int64_t growthOfUpdate(const Path& path) {
    return outcomeOf([&] {
               SQLiteDatabase db(path, SQLiteDatabase::Access::readOnly);
               const auto bytes = [&](std::string_view sql) { return db.value<std::int64_t>(sql).value_or(0); };
               const auto largestIndex =
                   std::max(bytes("SELECT coalesce(sum(length(block)), 0) FROM docs_fts_data"),
                            bytes("SELECT coalesce(sum(length(block)), 0) FROM folded_docs_fts_data"));
               return std::max<std::int64_t>(0,
                                             largestIndex - bytes("PRAGMA freelist_count") * bytes("PRAGMA page_size"));
           })
        .value_or(0);
}

// The stores that did not fit, by shared directory: how many recordings one held, and the free bytes that were not
// enough for it. Without a live store to measure, as at a first publication or after a withdrawal removed it, this
// keeps a retry from filling the disk again with the same store. A publication that succeeds forgets it.
class UnfittedStores {
public:
    static UnfittedStores& shared() {
        static UnfittedStores stores;
        return stores;
    }

    void note(const Path& directory, std::size_t recordings, std::int64_t notEnough) {
        const std::scoped_lock lock(mutex_);
        stores_.insert_or_assign(directory, std::pair(recordings, notEnough));
    }

    void forget(const Path& directory) {
        const std::scoped_lock lock(mutex_);
        stores_.erase(directory);
    }

    // The least that a store of `recordings` is known to need: a smaller one may fit where the last did not.
    std::int64_t needed(const Path& directory, std::size_t recordings) const {
        const std::scoped_lock lock(mutex_);
        const auto found = stores_.find(directory);
        return found != stores_.end() && recordings >= found->second.first ? found->second.second + 1 : 0;
    }

private:
    mutable std::mutex mutex_;
    std::map<Path, std::pair<std::size_t, std::int64_t>> stores_;
};

// A store built under its temporary name, and made live by commit(). Text comes before audio: where the disk has no
// room for it, the copies of saved recordings go to make some, but only where what they free is enough: a copy that
// stays allowed is not lost for a store that cannot be written anyway. A store that does not fit where the live one
// did, or where the last one that ran out of room did not, is not even begun, so that a retry does not fill the disk
// each time.
class StoreDraft {
public:
    StoreDraft(const Publication& publication, const ShareSnapshot* snapshot, std::optional<Mirrors> mirrors)
        : publication_(publication), snapshot_(snapshot) {
        checkCurrent(publication);
        makeFolders(publication.directory);
        if (snapshot)
            markEnabled(publication.directory, true);
        if (const auto needed = roomNeeded(); freeSpace(publication.directory) < needed) {
            if (!makesRoom(freeSpace(publication.directory), needed) || !dropSavedAudio(publication))
                throw noRoom("no room for the share store");
            mirrors.reset();
        }
        try {
            buildNoting(mirrors);
        } catch (const std::exception& error) {
            // What it ran out of is now known to be too little.
            if (!isOutOfSpace(error) || !makesRoom(roomTried_, roomNeeded()) || !dropSavedAudio(publication))
                throw;
            buildNoting(std::nullopt);
        }
    }

    std::int64_t bytes() const { return sizeOf(store_->path()); }

    // Names these copies in place of those that it was built with; none says that audio is not shared.
    void setAudio(const std::optional<Mirrors>& mirrors, const std::set<Uuid>& withoutRoom = {}) const {
        setShareStoreAudio(store_->path(), mirrors, withoutRoom);
    }

    void commit() const {
        // Its writes have not been flushed: a power cut after the rename must not leave a store that is not whole.
        store_->file().sync();
        const auto folder = lockDirectory(publication_.directory);
        checkGeneration(publication_);
        checkCurrent(publication_);
        std::optional<FileDescriptor> replaced;
        publication_.commit([&] {
            throwIfCancelled(publication_.stop);
            replaced = openReplaced(folder);
            renameReplacing(folder, store_->path().filename(), folder, AgentShareFormat::databaseName);
        });
        // Without this, a power cut could bring back a store that the user has withdrawn.
        bestEffort("sharing", [&] { folder.sync(); });
        if (replaced)
            publication_.release(std::move(*replaced));
        // It withdraws nothing from the new store, which holds nothing that was withdrawn.
        bestEffort("sharing", [&] { removeFileAt(folder, AgentShareFormat::withdrawalName); });
        UnfittedStores::shared().forget(publication_.directory);
        if (!snapshot_)
            markEnabled(publication_.directory, false);
        if (!snapshot_ && AudioStore::exists(publication_.directory))
            AudioStore(publication_.directory).removeIf([&](const std::string& name) {
                return !audioNames::belongsToNewerWriter(name, publication_.generation);
            });
    }

private:
    std::size_t recordings() const { return snapshot_ ? snapshot_->recordings.size() : 0; }

    // The store that the rename is about to replace, where it is a file that can be opened.
    static std::optional<FileDescriptor> openReplaced(const FileDescriptor& folder) {
        auto opened = outcomeOf(
            [&] { return folder.openAt(AgentShareFormat::databaseName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK); });
        if (!opened)
            return std::nullopt;
        return std::move(*opened);
    }

    // The least free room that the store is known to need: the live store's, or more than the last one that did not
    // fit had.
    std::int64_t roomNeeded() const {
        return std::max(sizeOf(publication_.directory / AgentShareFormat::databaseName),
                        UnfittedStores::shared().needed(publication_.directory, recordings()));
    }

    // Says with how much free room to try again: where the live store can be measured, room for a copy of it and for
    // what bringing it up to date adds, unless even that was not enough last time; otherwise more than was free then.
    NoRoom noRoom(const std::string& what) const {
        const auto live = publication_.directory / AgentShareFormat::databaseName;
        const auto copied = sizeOf(live);
        const auto needed = roomNeeded();
        if (const auto updated = copied + growthOfUpdate(live); copied > 0 && updated >= needed)
            return NoRoom(updated + sharedRoom::storeSlack, what, copied);
        return NoRoom(needed + sharedRoom::storeSlack, what);
    }

    // Whether removing the copies of saved recordings would leave `needed` free, and the room asked beyond a store.
    bool makesRoom(std::int64_t free, std::int64_t needed) const {
        return free + savedAudioBytes(publication_) >= needed + sharedRoom::storeSlack;
    }

    // Notes the free bytes that the store did not fit in, when it ran out of room, and says what it needs.
    void buildNoting(std::optional<Mirrors> mirrors) {
        const auto free = outcomeOf([&] { return freeSpace(publication_.directory); });
        roomTried_ = free.value_or(0);
        try {
            build(std::move(mirrors));
        } catch (const std::exception& error) {
            if (!isOutOfSpace(error))
                throw;
            if (free)
                UnfittedStores::shared().note(publication_.directory, recordings(), *free);
            throw noRoom(error.what());
        }
    }

    // From a copy of the live store, where it can be used, so that what has not changed is not written again.
    void build(std::optional<Mirrors> mirrors) {
        store_.reset();
        store_.emplace(publication_.directory);
        const ShareStoreContent content{snapshot_,
                                        std::move(mirrors),
                                        publication_.generation,
                                        publication_.now,
                                        publication_.awaitRecording,
                                        publication_.inputsOf,
                                        publication_.awaitingAll};
        const auto checkpoint = [&] { checkCurrent(publication_); };
        if (snapshot_ && copyLiveStore() && updatedInPlace(content, checkpoint))
            return;
        store_->clear();
        buildShareStore(store_->path(), content, checkpoint);
    }

    // Whether the draft now holds a copy of the live store. One that is missing or cannot be read is only no help.
    bool copyLiveStore() const {
        try {
            const auto live = FileDescriptor::open(publication_.directory / AgentShareFormat::databaseName,
                                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
            if (!S_ISREG(live.status().st_mode))
                return false;
            cloneOrCopy(live, store_->file(), publication_.stop);
            // The copy goes to the disk while it is being brought up to date, instead of all at the flush.
            startWriteback(store_->file());
            return true;
        } catch (const std::exception& error) {
            if (isOutOfSpace(error) || isCancelled(error))
                throw;
            return false;
        }
    }

    // A copy that is damaged is built whole instead.
    bool updatedInPlace(const ShareStoreContent& content, const std::function<void()>& checkpoint) const {
        try {
            return updateShareStore(store_->path(), content, checkpoint);
        } catch (const SQLiteError& error) {
            if (!error.isDamaged())
                throw;
            logWarning("sharing", "The live share store is damaged, so it is built whole: {}", error.what());
            return false;
        }
    }

    const Publication& publication_;
    const ShareSnapshot* snapshot_;
    std::optional<TemporaryStore> store_;
    std::int64_t roomTried_ = 0;
};

void replace(const Publication& publication, const ShareSnapshot* snapshot, std::optional<Mirrors> mirrors) {
    StoreDraft(publication, snapshot, std::move(mirrors)).commit();
}

// Brings the audio folder in line with a snapshot. The mirrors that it made go with it, unless they are kept.
class AudioPreparation {
public:
    // A new copy is made only where it leaves `keepingFree` bytes on the disk, beside the new store of `storeBytes`.
    AudioPreparation(const ShareSnapshot& snapshot, const Publication& publication, std::int64_t keepingFree,
                     std::int64_t storeBytes)
        : snapshot_(snapshot), publication_(publication), keepingFree_(keepingFree), storeBytes_(storeBytes) {}

    ~AudioPreparation() {
        if (!created_.empty())
            bestEffort("sharing", [&] {
                AudioStore(publication_.directory).removeIf([&](const auto& name) { return created_.contains(name); });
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
    // The free bytes between publications with which the next one gives the smallest of them room, or all of them:
    // it writes its store beside the live one before it copies.
    std::int64_t roomWanted() const { return roomWanted_ + keepingFree_ + storeBytes_; }
    std::int64_t roomForAll() const { return bytesWithoutRoom_ + keepingFree_ + storeBytes_; }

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
        const AudioStore store(publication_.directory);
        checkCurrent(publication_);
        // A copy that the live store names but that went to make room for a store is made again only where it fits.
        const bool kept = source->isMirroredBy(prior) &&
                          outcomeOf([&] { store.read(*prior, audioNames::mirrorPrefix(id, false)); }).has_value();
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
        const auto made = outcomeOf([&] {
            return store.mirror(*source, audioNames::mirrorPrefix(id, false), prior, publication_.generation,
                                publication_.stop);
        });
        if (!made)
            return;
        if (*made != prior)
            created_.insert(made->name);
        mirrors_.emplace(id, *made);
    }

    bool hasRoomFor(std::int64_t bytes) const {
        return outcomeOf([&] { return freeSpace(publication_.directory); }).value_or(0) - bytes >= keepingFree_;
    }

    void removeWhatIsNotAllowed() const {
        const auto directoryLock = lockDirectory(publication_.directory);
        checkGeneration(publication_);
        const AudioStore store(publication_.directory);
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
    const std::int64_t storeBytes_;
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
    const StoreDraft draft(publication, &snapshot, snapshot.shareAudio ? std::optional(Mirrors()) : std::nullopt);
    // Room for the next publication's store beside this one and for the access log, and for this one's audio rows.
    const auto keepingFree = sharedRoom::keptFree(draft.bytes()) + std::ssize(snapshot.recordings) * audioRowSlack;
    AudioPreparation preparation(snapshot, publication, keepingFree, draft.bytes());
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
    const auto storeBytes = draft.bytes();
    draft.commit();
    preparation.keep();
    const auto& withoutRoom = preparation.withoutRoom();
    if (withoutRoom.empty())
        return {.storeBytes = storeBytes};
    return {.audioWithoutRoom = withoutRoom.size(),
            .roomWanted = preparation.roomWanted(),
            .roomForAll = preparation.roomForAll(),
            .storeBytes = storeBytes};
}

void writeDisabled(const Publication& publication) {
    replace(publication, nullptr, std::nullopt);
}

bool withdraw(const Path& directory, ShareWithdrawal withdrawal) {
    if (withdrawal.empty())
        return true;
    return bestEffort("sharing", [&] {
        // Publications rename the store under this lock, and remove the withdrawal after it.
        const auto folder = lockDirectory(directory);
        if (!statusAt(folder, AgentShareFormat::databaseName))
            return;
        SQLiteDatabase db(directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readOnly);
        db.execute("BEGIN");
        if (share::meta(db, "format_version") != fmt::to_string(AgentShareFormat::version))
            throw std::runtime_error("the live share store is of another format");
        withdrawal.generation = parseNumber<std::int64_t>(share::meta(db, "generation")).value_or(0);
        db.execute("COMMIT");
        // One of an older store withdraws nothing from this one.
        if (const auto earlier = readShareWithdrawal(directory);
            earlier && earlier->generation >= withdrawal.generation)
            withdrawal.add(*earlier);
        writeWithdrawal(folder, withdrawal);
        if (withdrawal.sharing)
            markEnabled(directory, false);
    });
}

Restored keepWithdrawn(const Path& directory, const ShareWithdrawal& withdrawal) {
    Restored restored;
    restored.withdrawn = bestEffort("sharing", [&] {
        const auto folder = lockDirectory(directory);
        if (!statusAt(folder, AgentShareFormat::databaseName))
            return;
        SQLiteDatabase db(directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readOnly);
        if (parseNumber<std::int64_t>(share::meta(db, "generation")).value_or(0) != withdrawal.generation)
            return;
        // A file that cannot be read withdraws nothing that is known.
        const auto stated = outcomeOf([&] { return readShareWithdrawal(directory); }).value_or(std::nullopt);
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
    if (!isReadable(directory))
        return Withholding::nothingReadable;
    const bool removed = bestEffort("sharing", [&] {
        const auto folder = lockDirectory(directory);
        withdrawEntry(directory, folder, AgentShareFormat::databaseName);
        bestEffort("sharing", [&] { folder.sync(); });
    });
    return removed || !isReadable(directory) ? Withholding::removed : Withholding::stillReadable;
}

void restrictAudio(const Path& directory, const std::set<Uuid>& retaining, bool keepLive) {
    AudioStore(directory).withdrawIf([&](const std::string& name) {
        const auto owner = audioNames::owner(name);
        return audioNames::isLive(name) ? !keepLive : !owner || !retaining.contains(*owner);
    });
}

void sweepAudio(const Path& directory) {
    if (AudioStore::exists(directory) && !outcomeOf([&] { AudioStore(directory).pruneExports(); }))
        logError("sharing", "Agent audio cache sweep failed");
}

} // namespace orvane::AgentShareWriter
