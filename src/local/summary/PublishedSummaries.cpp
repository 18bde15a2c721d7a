#include "local/summary/PublishedSummaries.h"

#include "base/Log.h"
#include "local/library/LocalLibrary.h"
#include "local/summary/SummaryJobRows.h"
#include "local/summary/SummarySourceRows.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

std::map<Uuid, PublishedSummary> publishedSummaries(const LocalLibrary& library, std::span<const Uuid> recordingIDs) {
    const auto summarized = library.database().read([](SQLiteDatabase& db) {
        const auto ids = db.column<Uuid>("SELECT recording_id FROM summary_jobs WHERE status='complete'");
        return std::set(ids.begin(), ids.end());
    });
    std::map<Uuid, PublishedSummary> summaries;
    const auto add = [&](const Uuid& id) {
        library.database().read([&](SQLiteDatabase& db) {
            // The job may have gone since the first query, and is then left out. Staleness is
            // worked out before the job is moved into the map.
            if (auto job = SummaryJobRows::published(db, id)) {
                const bool stale = SummarySourceRows::isStale(db, job->manifest);
                summaries.emplace(id, PublishedSummary{std::move(*job), stale});
            }
        });
    };
    for (const Uuid& id : recordingIDs)
        if (summarized.contains(id))
            bestEffort("summary", [&] { add(id); });
    return summaries;
}

SummaryManifest currentSummarySource(const LocalLibrary& library, const SummaryManifest& frozen) {
    return library.database().read([&](SQLiteDatabase& db) { return SummarySourceRows::rebuilt(db, frozen); });
}

void markSummaryTodo(const LocalLibrary& library, const Uuid& jobID, std::string_view factID, bool done) {
    library.database().write([&](SQLiteDatabase& db) { SummaryJobRows::setDone(db, jobID, factID, done); });
}

} // namespace orvane
