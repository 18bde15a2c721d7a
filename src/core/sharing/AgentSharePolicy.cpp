/*
 * Decides whether agents may read a recording, and reads and writes the settings behind that.
 * decision() walks its rules from strongest to weakest and returns the first that applies together
 * with its reason. Live access is a separate question, answered by allowsLive().
 */
#include "core/sharing/AgentSharePolicy.h"

#include "base/Error.h"
#include "base/Json.h"
#include "base/Text.h"

namespace orvane {

AgentShareChoice choiceFromStorage(const std::optional<std::string>& word) {
    // Only a missing word means followProject; that word itself, if stored, would read as denied.
    if (!word)
        return AgentShareChoice::followProject;
    return *word == "granted" ? AgentShareChoice::granted : AgentShareChoice::denied;
}

ProjectName::ProjectName(std::string_view name) : value(text::trim(name)) {
    // The limit applies to the trimmed name, and the UTF-8 check comes before the characters are
    // counted.
    require(!value.empty() && text::isValidUtf8(value) && text::characterCount(value) <= maximumCharacters &&
                !text::containsScalar(value, text::isControl),
            AgentShareError::invalidProjectName);
}

bool AgentShareSettings::allowsLive(std::optional<bool> sessionChoice) const {
    // An absent `liveAccess` passes the test for never but is not automatic, so it waits for a
    // session choice of true. Under never, even that choice is overruled.
    return enabled && shareMeetings && liveAccess != LiveAccess::never &&
           sessionChoice.value_or(liveAccess == LiveAccess::automatic);
}

Json AgentShareSettings::toJson() const {
    Json json = Json::object();
    setField(json, "scope", scope);
    setField(json, "liveAccess", liveAccess);
    setField(json, "enabled", enabled);
    setField(json, "shareNotes", shareNotes);
    setField(json, "shareMeetings", shareMeetings);
    setField(json, "shareNames", shareNames);
    setField(json, "logQueries", logQueries);
    setField(json, "shareAudio", shareAudio);
    return json;
}

AgentShareSettings AgentShareSettings::fromJson(const Json& json) {
    // Scope, live access and audio may be absent; the fallbacks are the narrower choices, selected
    // and not shared.
    return {.scope = field<std::optional<AgentShareScope>>(json, "scope").value_or(AgentShareScope::selected),
            .liveAccess = field<std::optional<LiveAccess>>(json, "liveAccess"),
            .enabled = field<bool>(json, "enabled"),
            .shareNotes = field<bool>(json, "shareNotes"),
            .shareMeetings = field<bool>(json, "shareMeetings"),
            .shareNames = field<bool>(json, "shareNames"),
            .logQueries = field<bool>(json, "logQueries"),
            .shareAudio = field<std::optional<bool>>(json, "shareAudio").value_or(false)};
}

AgentSharePolicy::Decision AgentSharePolicy::decision(const AgentShareCandidate& candidate,
                                                      const AgentShareSettings& settings) {
    using enum Decision::Reason;
    if (!settings.enabled)
        return {disabled};
    if (candidate.deleted)
        return {deleted};
    if (!settings.allows(candidate.kind))
        return {kindDisabled};
    // The recording's own choice beats its project: one denied in a shared project gives
    // {recording, false}.
    if (candidate.choice != AgentShareChoice::followProject)
        return {recording, candidate.choice == AgentShareChoice::granted};
    // A project that says false settles it too, even where the scope is all.
    if (candidate.projectShared)
        return {project, *candidate.projectShared};
    return {global, settings.scope == AgentShareScope::all};
}

} // namespace orvane
