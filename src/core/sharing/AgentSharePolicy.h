#pragma once

#include "base/JsonFields.h"

#include <optional>
#include <string>

// What the user lets coding agents read.
namespace orvane {

ORVANE_ENUM(RecordingKind, meeting, note);
ORVANE_ENUM(NoteIntent, idea, decision, reminder);
ORVANE_ENUM(AgentShareChoice, followProject, granted, denied);
ORVANE_ENUM(AgentShareError, invalidProjectName, invalidPath, notFound, conflict);
ORVANE_ENUM(AgentShareScope, selected, all);
ORVANE_ENUM(LiveAccess, never, manual, automatic);

// A word that is not known reads as `denied`, so that it never widens sharing.
AgentShareChoice choiceFromStorage(const std::optional<std::string>& word);

struct ProjectName {
    static constexpr std::size_t maximumCharacters = 80;

    // Trims; fails with invalidProjectName.
    explicit ProjectName(std::string_view name);

    std::string value;
};

struct AgentShareSettings {
    // For recordings about which neither they nor their project decide.
    AgentShareScope scope = AgentShareScope::selected;
    // Absent counts as manual.
    std::optional<LiveAccess> liveAccess;
    bool enabled = false;
    bool shareNotes = true;
    bool shareMeetings = true;
    bool shareNames = false;
    bool logQueries = false;
    bool shareAudio = false;

    bool allows(RecordingKind kind) const { return kind == RecordingKind::note ? shareNotes : shareMeetings; }
    // `sessionChoice` is the user's answer for the recording in progress, if there is one yet.
    bool allowsLive(std::optional<bool> sessionChoice) const;

    Json toJson() const;
    static AgentShareSettings fromJson(const Json& json);

    bool operator==(const AgentShareSettings&) const = default;
};

struct AgentShareCandidate {
    RecordingKind kind = RecordingKind::meeting;
    bool deleted = false;
    AgentShareChoice choice = AgentShareChoice::followProject;
    // Absent without a project, and for one that follows the scope.
    std::optional<bool> projectShared;
};

namespace AgentSharePolicy {

struct Decision {
    // In order of precedence.
    enum class Reason { disabled, deleted, kindDisabled, recording, project, global };

    Reason reason = Reason::disabled;
    bool shared = false;

    bool operator==(const Decision&) const = default;
};

Decision decision(const AgentShareCandidate& candidate, const AgentShareSettings& settings);

} // namespace AgentSharePolicy

} // namespace orvane
