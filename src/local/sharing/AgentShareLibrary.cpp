/*
 * Keeps the user's sharing decisions in the database and works out from them which recordings are
 * shared. Edits validate their input, then check and change the rows inside one write, so a check
 * still holds when its change is made. Readers of recordings start from candidateRows(), and the
 * shared ones among them are picked by isShared(), which leaves the decision to AgentSharePolicy.
 * A project that inherits and a recording without a choice of its own are both represented by
 * NULL, and several statements rely on that.
 */
#include "local/sharing/AgentShareLibrary.h"

#include "agent_share/AgentSharePaths.h"
#include "base/Json.h"
#include "base/Task.h"
#include "local/library/LocalLibrary.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {
namespace {

constexpr int maximumPaths = 32;

// The columns that decide whether a recording is shared.
constexpr std::string_view decidingColumns = "r.id,r.kind,r.note_intent,r.project_id,r.agent_share,CASE WHEN "
                                             "p.inherit_share=0 THEN p.shared END AS project_shared";

// The recordings that have audio and are not in the trash, with the deciding columns and `more`.
std::vector<SQLiteRow> candidateRows(DatabaseQueue& database, std::string_view more = "", std::string_view order = "") {
    // The inner join drops recordings without audio, while the left join keeps those without a
    // project. `more` must end in a comma and `order` begin with a space, because both are pasted
    // into the statement as they are.
    auto rows = database.read([&](SQLiteDatabase& db) {
        return db.rows(fmt::format("SELECT {}{} FROM recordings r JOIN audio_assets a ON a.recording_id=r.id "
                                   "LEFT JOIN projects p ON p.id=r.project_id WHERE r.deleted_at IS NULL{}",
                                   more, decidingColumns, order));
    });
    // Drops rows whose id does not read as a Uuid, so one bad row does not fail the whole listing
    // and callers can then take the id without a check.
    std::erase_if(rows, [](const SQLiteRow& row) { return !row.find<Uuid>("id"); });
    return rows;
}

std::vector<SQLiteRow> describedRows(DatabaseQueue& database) {
    return candidateRows(database, "a.*,r.title,r.created_at,r.capture_status,", " ORDER BY r.created_at DESC,r.id");
}

// `project_shared` is NULL both when the project inherits and when there is no project, so the
// policy sees no project decision in either case. Both sharedRows() and sharedRecordings() decide
// here, which keeps their answers alike.
bool isShared(const SQLiteRow& row, const AgentShareSettings& settings) {
    const auto context = RecordingAgentContext::of(row);
    const AgentShareCandidate candidate{context.kind, false, context.choice, row.find<bool>("project_shared")};
    return AgentSharePolicy::decision(candidate, settings).shared;
}

// `owner` is left out of the search, so a project can change just the case of its own name, as
// from "work" to "Work". NOCASE folds ASCII letters only: names that differ in the case of an
// accented letter count as different.
void checkNameIsFree(SQLiteDatabase& db, const ProjectName& name, const Uuid& owner) {
    require(!db.exists("SELECT 1 FROM projects WHERE name=? COLLATE NOCASE AND id<>?", {name.value, owner}),
            AgentShareError::conflict);
}

void checkProject(SQLiteDatabase& db, const Uuid& id) {
    require(db.exists("SELECT 1 FROM projects WHERE id=?", {id}), AgentShareError::notFound);
}

// `change` has `value` as ?1 and ends in a condition.
void updateRecording(SQLiteDatabase& db, const Uuid& id, const std::string& change, const SQLiteValue& value) {
    // The trash condition is appended with AND, so an OR inside `change` needs parentheses, or it
    // would escape both the id and the trash check. Matching no row is reported as `notFound`,
    // whichever condition failed.
    require(db.run("UPDATE recordings SET " + change + " AND deleted_at IS NULL", {value, id}) == 1,
            LocalLibraryError::notFound);
}

} // namespace

// A missing kind reads as a meeting. The other columns stay optional, except the choice, which
// choiceFromStorage() derives from the stored text or its absence.
RecordingAgentContext RecordingAgentContext::of(const SQLiteRow& row) {
    return {row.find<RecordingKind>("kind").value_or(RecordingKind::meeting), row.find<NoteIntent>("note_intent"),
            row.find<Uuid>("project_id"), choiceFromStorage(row.find<std::string>("agent_share"))};
}

AgentShareLibrary::AgentShareLibrary(const LocalLibrary& library) : database_(library.database()) {}

AgentShareSettings AgentShareLibrary::settings() const {
    const auto payload = database_.read([](SQLiteDatabase& db) {
        return db.value<std::string>("SELECT payload FROM agent_share_settings WHERE id=1");
    });
    if (!payload)
        return {};
    // A payload that fails to decode is treated like a missing one, so damaged settings fall back
    // to the defaults and do not stop the caller.
    return outcomeOf([&] { return decodeJson<AgentShareSettings>(*payload); }).value_or(AgentShareSettings());
}

void AgentShareLibrary::updateSettings(const AgentShareSettings& settings) const {
    database_.write([&](SQLiteDatabase& db) {
        db.run("INSERT INTO agent_share_settings(id,payload) VALUES(1,?1) ON CONFLICT(id) DO UPDATE SET payload=?1",
               {Blob{encodeJson(settings)}});
    });
}

// Takes the larger of the stored number and `after`, then adds one. With 7 stored, `after` 3 gives
// 8 and `after` 12 gives 13; with no row yet, `after` 0 gives 1. Raising and reading happen in one
// write, so two callers cannot get the same number.
std::int64_t AgentShareLibrary::nextGeneration(std::int64_t after) const {
    return database_.write([&](SQLiteDatabase& db) {
        db.run("INSERT INTO agent_share_state(id,generation) VALUES(1,?1+1) "
               "ON CONFLICT(id) DO UPDATE SET generation=MAX(generation,?1)+1",
               {after});
        return db.value<std::int64_t>("SELECT generation FROM agent_share_state WHERE id=1").value();
    });
}

// The list names the tables whose changes matter to a share, from the recordings themselves to
// transcripts, summaries and speakers. A table that begins to affect what is shared must be added,
// or its commits will not reach the handler.
ScopeExit AgentShareLibrary::observeChanges(std::function<void()> handler) const {
    return database_.observeBeforeCommit(
        {"recordings", "audio_assets", "projects", "project_paths", "agent_share_settings", "post_jobs", "post_chunks",
         "realtime_jobs", "realtime_sentences", "realtime_seek_maps", "summary_jobs", "summary_stages", "summary_todos",
         "speaker_heads", "speaker_runs", "speaker_slots", "speaker_turns", "speaker_people", "provider_speaker_names"},
        [handler = std::move(handler)](SQLiteDatabase&) { handler(); });
}

// The trash condition stands in the join and not in a WHERE clause, so a project whose recordings
// are all in the trash is still listed. For such a project, or an empty one, TOTAL gives zero
// where SUM would give NULL.
std::vector<LibraryProject> AgentShareLibrary::projects() const {
    return database_.read([](SQLiteDatabase& db) {
        std::vector<LibraryProject> projects;
        for (const auto& row :
             db.rows("SELECT p.id,p.name,CASE WHEN p.inherit_share=0 THEN p.shared END AS shared,"
                     "TOTAL(r.kind='note') AS notes,TOTAL(r.kind='meeting') AS meetings FROM projects p "
                     "LEFT JOIN recordings r ON r.project_id=p.id AND r.deleted_at IS NULL "
                     "GROUP BY p.id ORDER BY p.name COLLATE NOCASE,p.id"))
            if (const auto id = row.find<Uuid>("id"))
                projects.push_back(
                    {*id, row.get<std::string>("name"), row.find<bool>("shared"),
                     db.column<std::string>("SELECT path FROM project_paths WHERE project_id=? ORDER BY path", {*id}),
                     row.get<std::int64_t>("notes"), row.get<std::int64_t>("meetings")});
        return projects;
    });
}

// The name is validated before the write begins. A new project starts with inherit_share=1, so its
// shared=0 is not a refusal: it has no effect until setProjectShared() makes a decision.
Uuid AgentShareLibrary::createProject(std::string_view name) const {
    const ProjectName valid(name);
    const auto id = Uuid::random();
    database_.write([&](SQLiteDatabase& db) {
        checkNameIsFree(db, valid, id);
        db.run("INSERT INTO projects(id,name,shared,inherit_share,created_at) VALUES(?,?,0,1,?)",
               {id, valid.value, Date::now()});
    });
    return id;
}

// The name is checked before the project, so a taken name is `conflict` even when the id is
// unknown.
void AgentShareLibrary::renameProject(const Uuid& id, std::string_view name) const {
    const ProjectName valid(name);
    database_.write([&](SQLiteDatabase& db) {
        checkNameIsFree(db, valid, id);
        checkProject(db, id);
        db.run("UPDATE projects SET name=? WHERE id=?", {valid.value, id});
    });
}

void AgentShareLibrary::deleteProject(const Uuid& id) const {
    database_.write([&](SQLiteDatabase& db) {
        checkProject(db, id);
        // Runs while the project row still exists, because the subquery reads it. If the project
        // was explicitly not shared, a recording without its own choice becomes 'denied'; if the
        // project was shared or inherited, the subquery finds nothing and the choice stays NULL.
        // COALESCE keeps a choice the recording already had. Recordings in the trash are included,
        // so a restored one keeps the refusal.
        db.run("UPDATE recordings SET project_id=NULL,agent_share=COALESCE(agent_share,"
               "(SELECT 'denied' FROM projects WHERE id=?1 AND inherit_share=0 AND shared=0)) WHERE project_id=?1",
               {id});
        db.run("DELETE FROM project_paths WHERE project_id=?", {id});
        db.run("DELETE FROM projects WHERE id=?", {id});
    });
}

// Three states are kept in two columns: true is shared=1, inherit_share=0; false is shared=0,
// inherit_share=0; absent is shared=0, inherit_share=1. Readers must look at inherit_share first,
// as the CASE expressions in this class do, or inheriting would look like a refusal.
void AgentShareLibrary::setProjectShared(const Uuid& id, std::optional<bool> shared) const {
    database_.write([&](SQLiteDatabase& db) {
        checkProject(db, id);
        db.run("UPDATE projects SET shared=?,inherit_share=? WHERE id=?",
               {shared.value_or(false), !shared.has_value(), id});
    });
}

void AgentShareLibrary::addProjectPath(const Uuid& id, std::string_view path) const {
    const auto normal = AgentSharePaths::normalize(path);
    // The root is refused because it would take in every folder.
    require(normal && *normal != "/", AgentShareError::invalidPath);
    database_.write([&](SQLiteDatabase& db) {
        checkProject(db, id);
        // Counting inside the write keeps two callers from passing the limit together: with 31
        // paths one more fits, with 32 the call is `conflict`.
        require(db.value<int>("SELECT COUNT(*) FROM project_paths WHERE project_id=?", {id}) < maximumPaths,
                AgentShareError::conflict);
        db.run("INSERT OR IGNORE INTO project_paths(project_id,path) VALUES(?,?)", {id, *normal});
    });
}

// The path is compared exactly as given, without the normalizing that addProjectPath() does, so
// pass it as projects() or projectShares() returned it. A path that is not there is no error.
void AgentShareLibrary::removeProjectPath(const Uuid& id, std::string_view path) const {
    database_.write(
        [&](SQLiteDatabase& db) { db.run("DELETE FROM project_paths WHERE project_id=? AND path=?", {id, path}); });
}

std::map<Uuid, RecordingAgentContext> AgentShareLibrary::contexts() const {
    std::map<Uuid, RecordingAgentContext> contexts;
    for (const auto& row : describedRows(database_))
        contexts[row.get<Uuid>("id")] = RecordingAgentContext::of(row);
    return contexts;
}

// Filtering keeps the order of describedRows(): newest first, with the id settling equal times so
// that the order is stable.
std::vector<SQLiteRow> AgentShareLibrary::sharedRows(const AgentShareSettings& settings) const {
    auto rows = describedRows(database_);
    std::erase_if(rows, [&](const SQLiteRow& row) { return !isShared(row, settings); });
    return rows;
}

// Uses the plain candidate rows, without the audio columns, titles or sorting of sharedRows(). An
// absent value in the map means a shared recording without a project, while a missing key means it
// is not shared.
std::map<Uuid, std::optional<Uuid>> AgentShareLibrary::sharedRecordings(const AgentShareSettings& settings) const {
    std::map<Uuid, std::optional<Uuid>> recordings;
    for (const auto& row : candidateRows(database_))
        if (isShared(row, settings))
            recordings.emplace(row.get<Uuid>("id"), row.find<Uuid>("project_id"));
    return recordings;
}

// Collects the projects by id and then hands out the paths, so two statements serve all projects
// where projects() runs one more for each. The result is in the order of the ids, not the names,
// and each project's paths are sorted. Both counts stay at zero, which says nothing about its
// recordings.
std::vector<LibraryProject> AgentShareLibrary::projectShares() const {
    return database_.read([](SQLiteDatabase& db) {
        std::map<Uuid, LibraryProject> projects;
        for (const auto& row : db.rows("SELECT id,CASE WHEN inherit_share=0 THEN shared END AS shared FROM projects"))
            if (const auto id = row.find<Uuid>("id"))
                projects.emplace(*id, LibraryProject{.id = *id, .shared = row.find<bool>("shared")});
        for (const auto& row : db.rows("SELECT project_id,path FROM project_paths ORDER BY path"))
            if (const auto found = projects.find(row.get<Uuid>("project_id")); found != projects.end())
                found->second.paths.push_back(row.get<std::string>("path"));
        std::vector<LibraryProject> shares;
        for (auto& project : std::views::values(projects))
            shares.push_back(std::move(project));
        return shares;
    });
}

void AgentShareLibrary::setRecordingKind(const Uuid& id, RecordingKind kind) const {
    database_.write([&](SQLiteDatabase& db) {
        // The CASE has no ELSE, so changing a note into a meeting sets its intent to NULL, while a
        // note that stays a note keeps it.
        updateRecording(db, id, "kind=?1,note_intent=CASE WHEN ?1='note' THEN note_intent END WHERE id=?2", kind);
    });
}

void AgentShareLibrary::setNoteIntent(const Uuid& id, std::optional<NoteIntent> intent) const {
    database_.write([&](SQLiteDatabase& db) {
        // Clearing the intent works for either kind, but setting one on a meeting matches no row
        // and so fails as `notFound`. The parentheses keep the OR apart from the id and trash
        // conditions.
        updateRecording(db, id, "note_intent=?1 WHERE id=?2 AND (kind='note' OR ?1 IS NULL)", intent);
    });
}

// Without a project id the recording leaves its project. The project is checked in the same write,
// so it cannot be deleted before the recording is assigned to it.
void AgentShareLibrary::setRecordingProject(const Uuid& id, std::optional<Uuid> projectID) const {
    database_.write([&](SQLiteDatabase& db) {
        if (projectID)
            checkProject(db, *projectID);
        updateRecording(db, id, "project_id=?1 WHERE id=?2", projectID);
    });
}

// Following the project is stored as NULL and not as its name. The COALESCE in deleteProject()
// depends on this: with the name stored, it would count as a choice, and a private project's
// recordings would not become 'denied'.
void AgentShareLibrary::setChoice(const Uuid& id, AgentShareChoice choice) const {
    database_.write([&](SQLiteDatabase& db) {
        updateRecording(db, id, "agent_share=NULLIF(?1,'followProject') WHERE id=?2", choice);
    });
}

} // namespace orvane
