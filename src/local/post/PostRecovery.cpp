#include "local/post/PostRecovery.h"

#include "base/Log.h"
#include "local/library/JobJournal.h"
#include "local/post/GeminiCleanupJournal.h"
#include "local/post/PostChunkFile.h"
#include "local/post/PostJobRows.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

namespace {

// A resumed job makes a new copy, so every one whose job is not at work can go.
void sweepSnapshots(const SafeLibraryPaths& paths, const JobLocks& locks) {
    for (const auto& name : paths.names(LibraryFolder::PostSnapshots)) {
        bestEffort("post", [&] {
            const LibraryPath path(fmt::format("{}/{}", rawValue(LibraryFolder::PostSnapshots), name));
            if (const auto held = locks.tryLock(path.id()))
                paths.remove(path);
        });
    }
}

} // namespace

int recoverPostJobs(DatabaseQueue& database, const SafeLibraryPaths& paths) {
    const JobLocks locks(paths, JobKind::post);
    database.write(GeminiCleanupJournal::prune);
    // A pass that fails leaves every file where it is: the next launch settles the jobs before anything is swept.
    const int interrupted =
        settleAbandonedJobs(database, locks, "SELECT id FROM post_jobs WHERE status='running'",
                            [](SQLiteDatabase& db, const Uuid& id) { return PostJobRows::interrupt(db, id); });
    bestEffort("post", [&] { sweepSnapshots(paths, locks); });
    sweepAudioCleanup(database, paths);
    return interrupted;
}

} // namespace orvane
