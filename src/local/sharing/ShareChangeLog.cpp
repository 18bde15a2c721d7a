#include "local/sharing/ShareChangeLog.h"

#include "base/Numbers.h"
#include "base/Text.h"
#include "platform/database/SQLiteDatabase.h"

#include <fmt/format.h>

namespace orvane::ShareChangeLog {
namespace {

// Names every recording; the triggers write it as '*'.
constexpr std::string_view everything = "*";

// A table whose rows a shared recording is made of, with a query of the recordings that a row of it names, as
// `scope`; {0} stands for the row (NEW or OLD). These are the tables that the input digests of the snapshot read,
// with the rows that decide whether a recording is shared: a project names its recordings, since whether they are
// shared is read from it. A project's folders are not: they are read whole at each publication.
struct Watched {
    std::string_view table;
    std::string_view recordings;
};
constexpr std::string_view ofPostJob = "SELECT recording_id AS scope FROM post_jobs WHERE id={0}.job_id";
constexpr std::string_view ofRealtimeJob = "SELECT session_id AS scope FROM realtime_jobs WHERE id={0}.job_id";
constexpr std::string_view ofSpeakerRun = "SELECT recording_id AS scope FROM speaker_runs WHERE id={0}.run_id";
constexpr std::string_view ofSummaryJob = "SELECT recording_id AS scope FROM summary_jobs WHERE id={0}.job_id";
constexpr std::string_view ownRecording = "SELECT {0}.recording_id AS scope";
// A person's name or the settings may be in any recording.
constexpr std::string_view anyRecording = "SELECT '*' AS scope";
constexpr Watched watched[] = {
    {"recordings", "SELECT {0}.id AS scope"},
    {"audio_assets", ownRecording},
    {"post_jobs", ownRecording},
    {"post_chunks", ofPostJob},
    {"realtime_jobs", "SELECT {0}.session_id AS scope"},
    {"realtime_sentences", ofRealtimeJob},
    {"realtime_seek_seals", ofRealtimeJob},
    {"realtime_seek_maps", ofRealtimeJob},
    {"speaker_heads", ownRecording},
    {"speaker_runs", ownRecording},
    {"speaker_turns", ofSpeakerRun},
    {"speaker_slots", ofSpeakerRun},
    {"speaker_candidates", ofSpeakerRun},
    {"provider_speaker_names", ownRecording},
    {"summary_jobs", ownRecording},
    {"summary_stages", ofSummaryJob},
    {"summary_todos", ofSummaryJob},
    {"projects", "SELECT id AS scope FROM recordings WHERE project_id={0}.id"},
    {"speaker_people", anyRecording},
    {"speaker_catalog", anyRecording},
    {"agent_share_settings", anyRecording},
};

// Only recordings that the library holds are named: an erased one leaves no trace of its id, and a publication tells
// that it went from the recordings that it reads, as it does for any that are no longer shared. An upsert, since the
// statement that fires the trigger would impose its own OR IGNORE or OR REPLACE on a plain insert.
std::string trigger(const Watched& table, std::string_view event) {
    const auto name = fmt::format("share_change_{}_{}", table.table, text::lowercased(event));
    if (table.table == "recordings" && event == "DELETE")
        return fmt::format("CREATE TRIGGER {} AFTER DELETE ON recordings BEGIN "
                           "DELETE FROM share_changes WHERE scope=OLD.id; END;",
                           name);
    const auto named = [&](std::string_view row) { return fmt::format(fmt::runtime(table.recordings), row); };
    const auto recordings = event == "INSERT"   ? named("NEW")
                            : event == "DELETE" ? named("OLD")
                                                : named("NEW") + " UNION " + named("OLD");
    return fmt::format("CREATE TRIGGER {} AFTER {} ON {} BEGIN "
                       "UPDATE share_change_state SET count=count+1; "
                       "INSERT INTO share_changes(scope,count) "
                       "SELECT scope,(SELECT count FROM share_change_state) FROM ({}) "
                       "WHERE scope='*' OR scope IN (SELECT id FROM recordings) "
                       "ON CONFLICT(scope) DO UPDATE SET count=excluded.count; END;",
                       name, event, table.table, recordings);
}

} // namespace

std::optional<Mark> Mark::parse(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    const auto count = parseNumber<std::int64_t>(text.substr(colon + 1));
    if (!count)
        return std::nullopt;
    return Mark{std::string(text.substr(0, colon)), *count};
}

std::string Mark::text() const {
    return fmt::format("{}:{}", lineage, count);
}

void create(SQLiteDatabase& db) {
    db.execute("CREATE TABLE share_change_state(id INTEGER PRIMARY KEY CHECK(id=1), count INTEGER NOT NULL, "
               "lineage TEXT NOT NULL);"
               "INSERT INTO share_change_state VALUES(1,0,lower(hex(randomblob(16))));"
               "CREATE TABLE share_changes(scope TEXT PRIMARY KEY NOT NULL, count INTEGER NOT NULL) WITHOUT ROWID;"
               "CREATE INDEX share_changes_count ON share_changes(count);");
    for (const auto& table : watched)
        for (const auto* event : {"INSERT", "UPDATE", "DELETE"})
            db.execute(trigger(table, event));
}

Since since(SQLiteDatabase& db, const std::optional<Mark>& published) {
    const auto state = db.firstRow("SELECT count,lineage FROM share_change_state WHERE id=1");
    Since since{{state->get<std::string>("lineage"), state->get<std::int64_t>("count")}};
    if (!published || published->lineage != since.now.lineage || published->count > since.now.count)
        return since;
    std::set<Uuid> recordings;
    for (const auto& scope :
         db.column<std::string>("SELECT scope FROM share_changes WHERE count>?", {published->count})) {
        if (scope == everything)
            return since;
        if (const auto id = Uuid::parse(scope))
            recordings.insert(*id);
    }
    since.recordings = std::move(recordings);
    return since;
}

} // namespace orvane::ShareChangeLog
