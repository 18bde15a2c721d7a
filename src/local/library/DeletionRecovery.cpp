#include "local/library/DeletionRecovery.h"

#include "base/Json.h"
#include "base/Log.h"
#include "base/Text.h"
#include "local/capture/SourceArchiveFiles.h"
#include "local/library/LocalLibraryError.h"
#include "local/library/Quarantine.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane::RecordingDeletion {

namespace {

using enum LocalLibraryError;

// Tries `step` on every item, and says whether it succeeded on all.
bool tryEach(const auto& items, const auto& step) {
    bool all = true;
    for (const auto& item : items)
        all &= bestEffort("deletion", [&] { step(item); });
    return all;
}

std::vector<SQLiteRow> readRows(DatabaseQueue& database, std::string_view sql, const SQLiteValues& values = {}) {
    return database.read([&](SQLiteDatabase& db) { return db.rows(sql, values); });
}

bool isListed(DatabaseQueue& database, const Uuid& id) {
    return !readRows(database, "SELECT 1 FROM recordings WHERE id=?", {id}).empty();
}

void putBack(const SafeLibraryPaths& paths, const Uuid& deletion, const Uuid& id, const Held& held) {
    const Quarantine quarantine(paths);
    const auto parked = quarantine.entryIdentity(deletion, held.name(id));
    if (!parked) {
        const bool hasLeft = held.moved.value_or(held.inode.has_value());
        require(!hasLeft || (held.identity() && paths.entryIdentity(held.resource.path(id)) == held.identity()),
                missingAudio);
        return;
    }
    require(held.identity() ? parked == held.identity() : !held.moved, changedAudio);
    const auto move = quarantine.moveOut(deletion, held.name(id), held.resource.path(id));
    require(move && move->synced, storeUnavailable);
}

void dispose(const SafeLibraryPaths& paths, const Uuid& deletion, const Uuid& id, const Held& held) {
    const Quarantine quarantine(paths);
    if (quarantine.entryIdentity(deletion, held.name(id)))
        require(held.identity() && quarantine.removeIdentified(deletion, held.name(id), *held.identity()),
                changedAudio);
}

void removeOwned(DatabaseQueue& database, const SafeLibraryPaths& paths, const Uuid& id, const File& file) {
    const auto path = file.resource.path(id);
    if (!paths.hasEntry(path))
        return;
    if (file.resource.as<Resource::CaptureJournal>())
        return SourceArchiveFiles::discard(paths, database, id);
    const auto handle = paths.readHandle(path);
    require(paths.findStampOfAnySize(handle) == file.stamp, changedAudio);
    if (const auto* post = file.resource.as<Resource::PostChunk>())
        paths.validatePostOwner(path, post->job, post->chunk);
    paths.removeCreated(path, handle);
}

// The line that follows the recordings once agents have lost them.
constexpr std::string_view withdrawnLine = "withdrawn";

struct Announcement {
    std::vector<Uuid> recordings;
    // Whether agents had lost them.
    bool withdrawn = false;
};

Announcement readAnnouncement(const FileDescriptor& lease) {
    constexpr std::size_t limit = 1 << 20;
    Announcement announcement;
    const auto named = lease.readAll(limit);
    for (const auto line : text::split(named, "\n"))
        if (const auto id = Uuid::parse(line))
            announcement.recordings.push_back(*id);
        else if (line == withdrawnLine)
            announcement.withdrawn = true;
    return announcement;
}

bool hasJournal(DatabaseQueue& database, const Uuid& deletion) {
    return !readRows(database, "SELECT 1 FROM recording_quarantine WHERE deletion_id=?", {deletion}).empty();
}

// What a deletion which no running procedure holds named before its journal, when it has none.
Announcement announcedWithoutJournal(DatabaseQueue& database, const FileDescriptor& lease, const Uuid& deletion) {
    return hasJournal(database, deletion) ? Announcement() : readAnnouncement(lease);
}

// The recordings that the announcement leaves to be made 不共享.
std::vector<Uuid> withdrawnRecordings(const Announcement& announcement) {
    return announcement.withdrawn ? announcement.recordings : std::vector<Uuid>();
}

constexpr std::string_view selectShared =
    "SELECT 1 FROM recordings WHERE id=? AND deleted_at IS NULL AND agent_share IS NOT 'denied'";

// Whether the announcement names a recording that agents had not lost yet and that is still shared: the launch keeps
// the deletion's folder until that recording is 不共享.
bool owesUnsharing(DatabaseQueue& database, const Announcement& announcement) {
    return !announcement.withdrawn && std::ranges::any_of(announcement.recordings, [&](const Uuid& id) {
        return !readRows(database, selectShared, {id}).empty();
    });
}

// As the transaction that begins a journal does. `lastStep` runs just before the commit.
void unshareAnnounced(DatabaseQueue& database, std::span<const Uuid> recordings,
                      const std::function<void()>& lastStep = nullptr) {
    if (recordings.empty())
        return;
    database.write(
        [&](SQLiteDatabase& db) {
            for (const auto& id : recordings)
                db.run("UPDATE recordings SET agent_share='denied' WHERE id=? AND deleted_at IS NULL AND "
                       "agent_share IS NOT 'denied'",
                       {id});
        },
        lastStep);
}

} // namespace

std::string announcement(std::span<const Uuid> recordings) {
    std::string named;
    for (const auto& id : recordings)
        named += id.string() + "\n";
    return named;
}

void announceWithdrawn(const FileDescriptor& lease) {
    lease.writeAt(std::string(withdrawnLine) + "\n", lease.size());
    lease.sync();
}

void withdrawAnnouncement(const FileDescriptor& lease) {
    lease.truncate(0);
}

bool settle(DatabaseQueue& database, const SafeLibraryPaths& paths, const Uuid& deletion, bool interrupted) {
    const auto settleRecording = [&](const SQLiteRow& row) {
        const auto id = row.get<Uuid>("recording_id");
        const bool kept = isListed(database, id);
        const auto step = kept ? putBack : dispose;
        const auto log = decodeJson<Log>(row.get<std::string>("files"));
        require(tryEach(log.held, [&](const Held& held) { step(paths, deletion, id, held); }), storeUnavailable);
        database.write([&](SQLiteDatabase& db) {
            if (kept && log.unshared && !interrupted)
                db.run("UPDATE recordings SET agent_share=NULLIF(?1,'followProject') WHERE id=?2 AND "
                       "agent_share='denied' AND deleted_at IS NULL",
                       {*log.unshared, id});
            db.run("DELETE FROM recording_quarantine WHERE deletion_id=? AND recording_id=?", {deletion, id});
        });
    };
    const bool settled = bestEffort("deletion", [&] {
        const auto rows = readRows(database, "SELECT * FROM recording_quarantine WHERE deletion_id=?", {deletion});
        require(tryEach(rows, settleRecording), storeUnavailable);
    });
    if (settled)
        bestEffort("deletion", [&] { Quarantine(paths).removeFolder(deletion); });
    return settled;
}

bool recover(DatabaseQueue& database, const SafeLibraryPaths& paths) {
    const Quarantine quarantine(paths);
    const auto takeOver = [&](const Uuid& deletion) {
        // One that named nothing has kept its recordings as they were; undone() has told of it.
        if (!quarantine.adoptLease(deletion) && !hasJournal(database, deletion))
            return quarantine.removeFolder(deletion);
        const auto lease = quarantine.lease(deletion).or_else([&] { return quarantine.renewLease(deletion); });
        require(lease.has_value(), storeUnavailable);
        const auto announced = announcedWithoutJournal(database, *lease, deletion);
        // Sharing is not attached yet, so a 不共享 committed now would leave agents reading what the library no
        // longer shares: unshareKept() makes it once it is, and the folder tells a later launch until then.
        if (owesUnsharing(database, announced))
            return;
        unshareAnnounced(database, withdrawnRecordings(announced));
        require(settle(database, paths, deletion, /*interrupted=*/true), storeUnavailable);
    };
    const bool settled = bestEffort("deletion", [&] {
        const auto rows = readRows(database, "SELECT DISTINCT deletion_id FROM recording_quarantine");
        require(tryEach(rows, [&](const SQLiteRow& row) { takeOver(row.get<Uuid>("deletion_id")); }), storeUnavailable);
    });
    // A folder that no row names holds only its lock, which may name what a deletion cut short was about to erase.
    bestEffort("deletion", [&] { tryEach(quarantine.folders(), takeOver); });
    bestEffort("deletion", [&] { quarantine.removeLeftovers(); });
    return settled;
}

std::vector<KeptRecording> undone(DatabaseQueue& database, const SafeLibraryPaths& paths) {
    std::vector<KeptRecording> kept;
    const auto addAnnounced = [&](const Uuid& deletion) {
        const Quarantine quarantine(paths);
        // Cut short before it named anything, or its lease removed since: it is told all the same.
        if (!quarantine.adoptLease(deletion) && !hasJournal(database, deletion))
            return kept.push_back({.named = false});
        const auto lease = quarantine.lease(deletion);
        if (!lease)
            return;
        const auto announced = announcedWithoutJournal(database, *lease, deletion);
        for (const auto& id : announced.recordings)
            for (const auto& row : readRows(database,
                                            "SELECT title,deleted_at IS NULL AS outside,agent_share IS NOT 'denied' "
                                            "AS shared FROM recordings WHERE id=?",
                                            {id})) {
                const bool outside = row.get<std::int64_t>("outside") != 0;
                const bool shared = outside && row.get<std::int64_t>("shared") != 0;
                // Once agents had lost it, it is 不共享 after the launch, also where a kill followed the commit that
                // unshareKept() made and came before the folder was gone.
                kept.push_back(
                    {row.get<std::string>("title"), announced.withdrawn && outside, !announced.withdrawn && shared});
            }
    };
    for (const auto& row : readRows(database, "SELECT r.title,q.files FROM recording_quarantine q JOIN recordings r "
                                              "ON r.id=q.recording_id ORDER BY r.created_at,r.id")) {
        bool unshared = false;
        bestEffort("deletion", [&] { unshared = decodeJson<Log>(row.get<std::string>("files")).unshared.has_value(); });
        kept.push_back({row.get<std::string>("title"), unshared});
    }
    bestEffort("deletion", [&] { tryEach(Quarantine(paths).folders(), addAnnounced); });
    return kept;
}

bool unshareKept(DatabaseQueue& database, const SafeLibraryPaths& paths) {
    const Quarantine quarantine(paths);
    const auto unshare = [&](const Uuid& deletion) {
        // One that a running deletion holds is not of an earlier run.
        const auto lease = quarantine.lease(deletion);
        if (!lease)
            return;
        const auto announced = announcedWithoutJournal(database, *lease, deletion);
        if (!owesUnsharing(database, announced))
            return;
        // Once the commit is on the disk, the lease says that agents have lost the recordings, as an erase's does: a
        // kill before the folder is gone leaves them named as 不共享. Without that line they would be named as kept
        // only, which is no reason to leave them shared.
        const auto announcedSize = lease->size();
        try {
            unshareAnnounced(database, announced.recordings,
                             [&] { bestEffort("deletion", [&] { announceWithdrawn(*lease); }); });
        } catch (...) {
            // The recordings stay shared, and the next launch must not take them for lost by agents.
            bestEffort("deletion", [&] {
                lease->truncate(announcedSize);
                lease->sync();
            });
            throw;
        }
        settle(database, paths, deletion, /*interrupted=*/true);
    };
    return bestEffort("deletion", [&] { require(tryEach(quarantine.folders(), unshare), storeUnavailable); });
}

std::set<Uuid> owedUnsharing(DatabaseQueue& database, const SafeLibraryPaths& paths) {
    const Quarantine quarantine(paths);
    std::set<Uuid> owed;
    bestEffort("deletion", [&] {
        for (const auto& deletion : quarantine.folders())
            if (const auto lease = quarantine.lease(deletion)) {
                const auto announced = announcedWithoutJournal(database, *lease, deletion);
                if (owesUnsharing(database, announced))
                    owed.insert(announced.recordings.begin(), announced.recordings.end());
            }
    });
    return owed;
}

bool finishCleanup(DatabaseQueue& database, const SafeLibraryPaths& paths) {
    const auto cleanUp = [&](const SQLiteRow& row) {
        const auto id = row.get<Uuid>("recording_id");
        const auto files = decodeJson<std::vector<File>>(row.get<std::string>("files"));
        require(!isListed(database, id) &&
                    tryEach(files, [&](const File& file) { removeOwned(database, paths, id, file); }),
                storeUnavailable);
        database.write([&](SQLiteDatabase& db) { db.run("DELETE FROM recording_cleanup WHERE recording_id=?", {id}); });
    };
    return bestEffort("deletion", [&] {
        paths.validateRootIdentity();
        require(tryEach(readRows(database, "SELECT recording_id,files FROM recording_cleanup"), cleanUp),
                storeUnavailable);
    });
}

std::set<Uuid> pending(DatabaseQueue& database) {
    std::set<Uuid> ids;
    for (const auto& row : readRows(database, "SELECT recording_id FROM recording_cleanup"))
        if (const auto id = row.find<Uuid>("recording_id"))
            ids.insert(*id);
    return ids;
}

} // namespace orvane::RecordingDeletion
