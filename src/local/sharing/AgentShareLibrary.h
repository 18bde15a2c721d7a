#pragma once

#include "base/ScopeExit.h"
#include "base/Uuid.h"
#include "core/sharing/AgentSharePolicy.h"

#include <functional>
#include <map>
#include <vector>

namespace orvane {

class DatabaseQueue;
class LocalLibrary;
class SQLiteRow;

struct LibraryProject {
    Uuid id;
    std::string name;
    // Absent while it follows the scope.
    std::optional<bool> shared;
    std::vector<std::string> paths;
    // Both without the trash.
    std::int64_t noteCount = 0;
    std::int64_t meetingCount = 0;

    bool operator==(const LibraryProject&) const = default;
};

struct RecordingAgentContext {
    // From the columns kind, note_intent, project_id and agent_share.
    static RecordingAgentContext of(const SQLiteRow& row);

    RecordingKind kind = RecordingKind::meeting;
    std::optional<NoteIntent> intent;
    std::optional<Uuid> projectID;
    AgentShareChoice choice = AgentShareChoice::followProject;

    bool operator==(const RecordingAgentContext&) const = default;
};

// What the user has decided about sharing. An edit is made whole or not at all; it fails with AgentShareError, or with
// LocalLibraryError::notFound for a recording that is unknown or in the trash.
// Thread-safe and blocking; it only refers to the library, so make one where it is needed. Readers may be called
// within another read, and by a commit observer.
class AgentShareLibrary {
public:
    explicit AgentShareLibrary(const LocalLibrary& library);

    // Stored settings that cannot be read give the defaults, with which nothing is shared.
    AgentShareSettings settings() const;
    void updateSettings(const AgentShareSettings& settings) const;

    // Numbers a publication: higher than every earlier number, and than `after`.
    std::int64_t nextGeneration(std::int64_t after = 0) const;
    // Has `handler` called, on the writer's thread, just before each commit that may change what is shared.
    ScopeExit observeChanges(std::function<void()> handler) const;

    std::vector<LibraryProject> projects() const;
    Uuid createProject(std::string_view name) const;
    void renameProject(const Uuid& id, std::string_view name) const;
    // Recordings that were private because of the project stay private.
    void deleteProject(const Uuid& id) const;
    void setProjectShared(const Uuid& id, std::optional<bool> shared) const;
    void addProjectPath(const Uuid& id, std::string_view path) const;
    void removeProjectPath(const Uuid& id, std::string_view path) const;

    // Of the recordings that have audio and are not in the trash.
    std::map<Uuid, RecordingAgentContext> contexts() const;
    // Those of them that `settings` let out, newest first, each joined with its audio asset.
    std::vector<SQLiteRow> sharedRows(const AgentShareSettings& settings) const;
    // The same recordings, each with its project, read without the rest: cheap enough for the commit of a take-back,
    // in which the whole library waits.
    std::map<Uuid, std::optional<Uuid>> sharedRecordings(const AgentShareSettings& settings) const;
    // Each project with whether it is shared and its folders, without the counts that projects() gives.
    std::vector<LibraryProject> projectShares() const;

    // Only a note has an intent.
    void setRecordingKind(const Uuid& id, RecordingKind kind) const;
    void setNoteIntent(const Uuid& id, std::optional<NoteIntent> intent) const;
    void setRecordingProject(const Uuid& id, std::optional<Uuid> projectID) const;
    void setChoice(const Uuid& id, AgentShareChoice choice) const;

private:
    DatabaseQueue& database_;
};

} // namespace orvane
