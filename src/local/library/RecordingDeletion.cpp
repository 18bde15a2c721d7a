/*
 * Erases recordings for good in steps that recovery can pick up after a kill. A Deletion places a
 * lease, journals its plan in the database, parks the audio in quarantine, verifies it there, and
 * then deletes the rows in one write that first checks everything again. The journal row of each
 * recording is rewritten around each move, so that it tells where a file is. permanentlyDelete()
 * drives this and calls settle() after success and after failure alike, followed on success by
 * finishCleanup() for the files that were not parked. Throughout, the Deletion object holds the
 * lease.
 */
#include "local/library/RecordingDeletion.h"

#include "base/Json.h"
#include "base/Log.h"
#include "local/capture/CaptureFiles.h"
#include "local/capture/SourceArchiveFiles.h"
#include "local/library/AudioFileChecks.h"
#include "local/library/DeletionRecovery.h"
#include "local/library/JobLocks.h"
#include "local/library/LocalLibraryError.h"
#include "local/library/Quarantine.h"
#include "local/library/RecordingRows.h"
#include "platform/database/DatabaseQueue.h"
#include "platform/files/Files.h"

namespace orvane {

namespace {

using namespace RecordingDeletion;
using enum LocalLibraryError;

// Children before their parents.
constexpr std::string_view erasures[] = {
    "audio_file_checks WHERE relative_path IN (SELECT relative_path FROM audio_assets WHERE recording_id=?)",
    "provider_speaker_names WHERE recording_id=?",
    "speaker_candidates WHERE run_id IN (SELECT id FROM speaker_runs WHERE recording_id=?)",
    "speaker_turns WHERE run_id IN (SELECT id FROM speaker_runs WHERE recording_id=?)",
    "speaker_slots WHERE run_id IN (SELECT id FROM speaker_runs WHERE recording_id=?)",
    "speaker_heads WHERE recording_id=?",
    "speaker_runs WHERE recording_id=?",
    "summary_todos WHERE job_id IN (SELECT id FROM summary_jobs WHERE recording_id=?)",
    "summary_stages WHERE job_id IN (SELECT id FROM summary_jobs WHERE recording_id=?)",
    "provider_summary_pins WHERE job_id IN (SELECT id FROM summary_jobs WHERE recording_id=?)",
    "summary_jobs WHERE recording_id=?",
    "post_chunks WHERE job_id IN (SELECT id FROM post_jobs WHERE recording_id=?)",
    "post_audio_cleanup WHERE job_id IN (SELECT id FROM post_jobs WHERE recording_id=?)",
    "provider_job_pins WHERE job_id IN (SELECT id FROM post_jobs WHERE recording_id=?)",
    "post_jobs WHERE recording_id=?",
    "realtime_seek_maps WHERE job_id IN (SELECT id FROM realtime_jobs WHERE session_id=?)",
    "realtime_seek_seals WHERE job_id IN (SELECT id FROM realtime_jobs WHERE session_id=?)",
    "realtime_sentences WHERE job_id IN (SELECT id FROM realtime_jobs WHERE session_id=?)",
    "provider_live_pins WHERE job_id IN (SELECT id FROM realtime_jobs WHERE session_id=?)",
    "realtime_jobs WHERE session_id=?",
    "capture_encoding_evidence WHERE recording_id=?",
    "capture_source_assets WHERE recording_id=?",
    "capture_source_groups WHERE recording_id=?",
    "audio_assets WHERE recording_id=?",
    "recordings WHERE id=?",
};

// The jobs of a recording, whose lock files outlive them.
constexpr std::pair<JobKind, std::string_view> jobsOfRecording[] = {
    {JobKind::post, "SELECT id FROM post_jobs WHERE recording_id=?"},
    {JobKind::summary, "SELECT id FROM summary_jobs WHERE recording_id=?"},
    {JobKind::realtime, "SELECT id FROM realtime_jobs WHERE session_id=?"},
};

// One row is enough to say that the recording is busy: being imported, or with a job or speaker
// run in progress. The numbered parameter ?1 lets a single bound id serve all five selects.
constexpr std::string_view selectWork =
    "SELECT 1 FROM imports WHERE id=?1 "
    "UNION ALL SELECT 1 FROM post_jobs WHERE recording_id=?1 AND status='running' "
    "UNION ALL SELECT 1 FROM summary_jobs WHERE recording_id=?1 AND status='running' "
    "UNION ALL SELECT 1 FROM realtime_jobs WHERE session_id=?1 AND active_run IS NOT NULL "
    "UNION ALL SELECT 1 FROM speaker_runs WHERE recording_id=?1 AND state='running' LIMIT 1";

// One deletion, up to and including its commit. It holds the deletion's lease.
class Deletion {
public:
    Deletion(const LocalLibrary& library, std::stop_token stop)
        : database_(library.database()), paths_(library.paths()), quarantine_(paths_), stop_(std::move(stop)) {}

    const Uuid& id() const { return id_; }
    // Those of the committed erasure.
    const std::vector<std::pair<JobKind, Uuid>>& erasedJobs() const { return erasedJobs_; }

    // Gives the paths of the recordings' own tracks.
    std::vector<LibraryPath> erase(std::span<const LocalRecording> recordings) {
        std::vector<Uuid> ids;
        for (const auto& recording : recordings)
            ids.push_back(recording.id);
        // Agents lose the recordings before the journal's commit, so a kill before it must leave them named; and
        // the lease says once they have lost them, so that the next launch makes them 不共享 only then.
        lease_ = quarantine_.placeLease(id_, announcement(ids));
        // A kill here leaves a lease that names the recordings, but no journal row.
        paths_.faults().reach(DeletionFault::crashAfterLease);
        database_.write(
            [&](SQLiteDatabase& db) {
                for (const auto& recording : recordings)
                    items_.push_back(plan(db, recording));
                paths_.faults().reach(DeletionFault::crashBeforeJournalCommit);
            },
            [&] {
                // Without it, a kill before the commit leaves the recordings shared as they were, and still named.
                bestEffort("deletion", [&] { announceWithdrawn(*lease_); });
                paths_.faults().reach(DeletionFault::crashAfterWithdrawal);
            });
        // The journal is committed and names the recordings itself, so the lease no longer has to.
        bestEffort("deletion", [&] { withdrawAnnouncement(*lease_); });
        paths_.faults().reach(DeletionFault::afterJournal);

        std::vector<LibraryPath> tracks;
        for (auto& item : items_) {
            // Checked before the first file of this item moves, so a track with an unexpected path
            // stops the deletion with that item's files still in place.
            tracks.push_back(primaryPath(item));
            for (auto& held : item.held)
                park(item, held);
            // Taken as the reference that commit() compares with, and later stored as the list of
            // files to clean up.
            item.others = ownedFiles(item.owned, item.recording.id, paths_);
        }
        paths_.faults().reach(DeletionFault::crashAfterQuarantine);

        // A second pass, once all items are parked: the hashing is slow, and by then no file is
        // reachable at its library path.
        for (auto& item : items_)
            for (auto& held : item.held)
                verify(item, held);
        paths_.faults().reach(DeletionFault::afterVerification);

        // The paths below are looked up under the library's root, so the root must still be the
        // one that was opened.
        paths_.validateRootIdentity();
        database_.write([&](SQLiteDatabase& db) {
            // Starts the list afresh, so that it holds only the jobs found by this run of the
            // write.
            erasedJobs_.clear();
            for (const auto& item : items_)
                commit(db, item);
        });
        return tracks;
    }

private:
    struct Item {
        LocalRecording recording;
        // As read when the plan was made. It stays unchanged, so that commit() can compare it with
        // a new reading.
        Ownership owned;
        // Begins as a copy of the owned audio, and then gathers each file's identity, whether it
        // moved, and its verified stamp.
        std::vector<Held> held;
        std::vector<File> others;
        // The sharing choice that the plan replaced. Nothing when the recording was in the trash
        // or already denied.
        std::optional<AgentShareChoice> unshared;
    };

    void admit(SQLiteDatabase& db, const LocalRecording& recording) const {
        RecordingRows::checkSnapshot(db, recording);
        const auto& id = recording.id;
        // A capture shows in files rather than in job rows, so its journal and source archive are
        // looked up on disk. admit() runs in the plan and again in the commit, since work may
        // begin between them.
        const bool capturing = paths_.hasEntry(captureJournalPath(id)) || !SourceArchiveFiles::isIdle(paths_, id);
        require(!capturing && !db.exists(selectWork, {id}), storeUnavailable);
    }

    Item plan(SQLiteDatabase& db, const LocalRecording& recording) const {
        admit(db, recording);
        // A recording belongs to one deletion at a time. The row of another one, even of one cut
        // short, blocks this until it has been settled.
        require(!db.exists("SELECT 1 FROM recording_quarantine WHERE recording_id=?", {recording.id}),
                storeUnavailable);
        const auto owned = ownership(db, recording.id);
        const auto unshared = unshare(db, recording.id);
        // Written in the same transaction as the change of sharing, with the earlier choice in it,
        // so neither is stored without the other.
        db.run("INSERT INTO recording_quarantine(deletion_id,recording_id,files) VALUES(?,?,?)",
               {id_, recording.id, Blob{encodeJson(Log{owned.audio, unshared})}});
        return {recording, owned, owned.audio, {}, unshared};
    }

    // Agents lose the recording in the commit that begins its journal, as one in the trash already has: a kill at
    // any later instant leaves it erased, or kept and named at the next launch as no longer shared.
    static std::optional<AgentShareChoice> unshare(SQLiteDatabase& db, const Uuid& id) {
        // A recording in the trash gives no row, so its stored choice stays untouched and nothing
        // is noted for it.
        const auto rows = db.rows("SELECT agent_share FROM recordings WHERE id=? AND deleted_at IS NULL", {id});
        if (rows.empty())
            return std::nullopt;
        const auto choice = choiceFromStorage(rows.front().find<std::string>("agent_share"));
        if (choice == AgentShareChoice::denied)
            return std::nullopt;
        db.run("UPDATE recordings SET agent_share='denied' WHERE id=?", {id});
        return choice;
    }

    static LibraryPath primaryPath(const Item& item) {
        // Relies on the primary track being the first held entry. With the extension "m4a" the
        // stored path must be "Audio/", the recording's id and ".m4a", or the deletion stops.
        const auto& extension = item.held.front().resource.as<Resource::Primary>()->extension;
        require(item.owned.primaryPath == fmt::format("Audio/{}.{}", item.recording.id, extension), unsafePath);
        return LibraryPath(item.owned.primaryPath);
    }

    void writeLog(const Item& item) const {
        database_.write([&](SQLiteDatabase& db) {
            // Exactly one row has to change. If the journal row has gone, nothing would tell
            // recovery about the file, so the deletion must not go on.
            require(db.run("UPDATE recording_quarantine SET files=? WHERE deletion_id=? AND recording_id=?",
                           {Blob{encodeJson(Log{item.held, item.unshared})}, id_, item.recording.id}) == 1,
                    storeUnavailable);
        });
    }

    FileDescriptor openParked(const Item& item, const Held& held) const {
        // The name alone does not prove that this is the parked file, so the identity of the
        // opened file must match the journalled one.
        auto file = quarantine_.readHandle(id_, held.name(item.recording.id));
        require(file && paths_.identity(*file) == held.identity(), changedAudio);
        return std::move(*file);
    }

    // The file's identity is journalled before it moves, so that recovery knows it on either side.
    void park(const Item& item, Held& held) const {
        const auto& id = item.recording.id;
        const auto path = held.resource.path(id);
        // A file that is already missing is no failure. It returns before `moved` is set, so
        // verify() skips it and commit() asks only that its path is still empty.
        if (!paths_.hasEntry(path))
            return;
        // The state before the move, against which the parked file is compared at the end.
        const auto before = paths_.stamp(paths_.readHandle(path));
        if (item.owned.isSourceGroup)
            paths_.validateSourceOwner(path, id, path.id());
        held.setIdentity(before.identity());
        held.moved = false;
        // Until this is stored the file must not move. A kill between here and the second
        // writeLog() leaves `moved` false, although the file may be on either side.
        writeLog(item);
        paths_.faults().reach(DeletionFault::afterIntent);

        const auto move = quarantine_.moveIn(path, id_, held.name(id));
        // Without a regular file at the new place the old identity is kept, and openParked() below
        // then refuses to go on.
        held.setIdentity(move.identity.value_or(before.identity()));
        held.moved = true;
        writeLog(item);
        // Asked only after the journal says that the file has moved. The other way round, a failed
        // flush would end the deletion with a journal that still places the file in the library.
        require(move.synced, storeUnavailable);
        require(paths_.captureStamp(openParked(item, held)).equalsAfterMove(before), changedAudio);
    }

    void verify(const Item& item, Held& held) const {
        if (held.moved != true)
            return;
        const auto file = openParked(item, held);
        // Stamped before the hash and again after it, so that a write during the reading shows,
        // even one that the hash missed.
        held.verified = paths_.captureStamp(file);
        require(hashFile(file, stop_) == held.fingerprint && paths_.findStamp(file) == held.verified, changedAudio);
    }

    // Others have used the library since the plan was made, so everything is checked again.
    void commit(SQLiteDatabase& db, const Item& item) {
        const auto& id = item.recording.id;
        // A stop seen here ends the write before the rows of this item are touched.
        throwIfCancelled(stop_);
        admit(db, item.recording);
        // Ownership, the files that were not parked and the journal row must all be as this
        // deletion left them. A track added since the plan, for example, would otherwise lose its
        // row and leave its file behind.
        require(ownership(db, id) == item.owned && stamps(item.owned, id, paths_) == item.others &&
                    db.exists("SELECT 1 FROM recording_quarantine WHERE deletion_id=? AND recording_id=?", {id_, id}),
                changedAudio);
        // Nothing may have appeared at the old path, and a parked file must still have the stamp
        // it had when it was hashed. Comparing stamps spares a second hash inside the transaction.
        for (const auto& held : item.held)
            require(!paths_.hasEntry(held.resource.path(id)) &&
                        (held.moved != true || paths_.captureStamp(openParked(item, held)) == held.verified),
                    changedAudio);

        // Stored in the write that deletes the rows, since afterwards no row of the recording
        // would name these files.
        if (!item.others.empty())
            db.run("INSERT INTO recording_cleanup(recording_id,files) VALUES(?,?)",
                   {id, Blob{encodeJson(item.others)}});
        // The ids must be read before the erasures, which delete the job rows. removeLocks() needs
        // them to find the lock files.
        for (const auto& [kind, select] : jobsOfRecording)
            for (const auto& jobID : db.column<Uuid>(select, {id}))
                erasedJobs_.emplace_back(kind, jobID);
        // Each entry begins with a table name and takes one parameter, the recording's id. The
        // order of the list is the order of deletion.
        for (const auto erasure : erasures)
            db.run(fmt::format("DELETE FROM {}", erasure), {id});
    }

    DatabaseQueue& database_;
    const SafeLibraryPaths& paths_;
    // Built from paths_, so it has to be declared after it.
    const Quarantine quarantine_;
    const std::stop_token stop_;
    const Uuid id_ = Uuid::random();
    // Kept for the life of this object, so the deletion still holds its lease while
    // permanentlyDelete() settles it.
    std::optional<FileDescriptor> lease_;
    std::vector<Item> items_;
    std::vector<std::pair<JobKind, Uuid>> erasedJobs_;
};

// The lock files that the capture and the jobs of the erased recordings leave behind. Neither that capture nor
// those jobs can run again.
void removeLocks(const SafeLibraryPaths& paths, std::span<const LocalRecording> recordings,
                 const std::vector<std::pair<JobKind, Uuid>>& jobs) {
    for (const auto& recording : recordings)
        bestEffort("deletion", [&] { paths.removeFreeLease(captureLockPath(recording.id)); });
    for (const auto& [kind, jobID] : jobs)
        bestEffort("deletion", [&] { JobLocks(paths, kind).removeFree(jobID); });
}

} // namespace

// Throws when the erasure fails. Once that is committed, what could not be tidied up is reported
// as cleanupPending.
RecordingDeletionResult permanentlyDelete(const LocalLibrary& library, std::span<const LocalRecording> recordings,
                                          const std::stop_token& stop) {
    const auto isTrashed = [](const LocalRecording& recording) { return recording.deletedAt.has_value(); };
    // A single recording may be deleted straight from the library, but several must all be in the
    // trash. One untrashed recording passes, two of which one is untrashed fail, and so does an
    // empty list.
    require(recordings.size() == 1 || (!recordings.empty() && std::ranges::all_of(recordings, isTrashed)),
            invalidRecord);
    library.paths().validateRootIdentity();

    Deletion deletion(library, stop);
    try {
        // erase() returns only after its commit, so the checks of these tracks are not forgotten
        // for a deletion that failed.
        library.fileChecks().forget(deletion.erase(recordings));
    } catch (const std::exception& error) {
        // A simulated fault stands for a kill, which would leave no chance to settle. Skipping
        // that keeps the state on disk as a crash would leave it.
        if (!isSimulatedFault(error))
            settle(library.database(), library.paths(), deletion.id(), /*interrupted=*/false);
        throw;
    }
    library.faults().reach(DeletionFault::crashAfterCommit);
    removeLocks(library.paths(), recordings, deletion.erasedJobs());
    const bool disposed = settle(library.database(), library.paths(), deletion.id(), /*interrupted=*/false);
    library.faults().reach(DeletionFault::afterDisposal);
    // Run even when the disposal was incomplete. Inside the condition below, && would skip it.
    const bool cleanedUp = finishCleanup(library.database(), library.paths());
    return disposed && cleanedUp ? RecordingDeletionResult::complete : RecordingDeletionResult::cleanupPending;
}

} // namespace orvane
