/*
 * Pins who may see a recording through an agent and how an agent is set up and linked back. The
 * sharing decision goes from broad switches to narrower choices and reports which step settled it.
 * The text tests cover quoting a path for each client and reading links.
 */
#include "core/sharing/AgentSharePolicy.h"

#include "base/Json.h"
#include "core/sharing/AgentTexts.h"
#include "support/base/Testing.h"

namespace orvane {
namespace {

TEST(AgentSharePolicy, TheNarrowerDecisionWinsButNeverOverASwitch) {
    using enum AgentShareChoice;
    using enum RecordingKind;
    using enum AgentSharePolicy::Decision::Reason;
    const AgentShareSettings settings{.scope = AgentShareScope::all, .enabled = true, .shareNotes = false};
    // The order is deletion, the switch for the kind, the recording's own choice, the project's
    // choice, then the global scope. A granted note still loses to shareNotes being off, while a
    // granted recording overrides a project that says no.
    const std::pair<AgentShareCandidate, AgentSharePolicy::Decision> cases[] = {
        {{meeting, true, granted, true}, {deleted, false}},
        {{note, false, granted, true}, {kindDisabled, false}},
        {{meeting, false, denied, true}, {recording, false}},
        {{meeting, false, granted, false}, {recording, true}},
        {{meeting, false, followProject, false}, {project, false}},
        {{meeting, false, followProject}, {global, true}}};
    for (const auto& [candidate, expected] : cases) {
        EXPECT_EQ(AgentSharePolicy::decision(candidate, settings), expected);
        // Default settings answer disabled even for the deleted recording, so the main switch is
        // tested before everything else.
        EXPECT_EQ(AgentSharePolicy::decision(candidate, {}), (AgentSharePolicy::Decision{disabled, false}));
    }
    // Stored choices are case-sensitive, and text that is not recognised counts as a refusal.
    EXPECT_EQ(choiceFromStorage("Granted"), denied);
}

TEST(AgentSharePolicy, LiveSharingNeedsAYesUnlessItIsAutomatic) {
    AgentShareSettings settings{.enabled = true};
    EXPECT_FALSE(settings.allowsLive(std::nullopt));
    EXPECT_TRUE(settings.allowsLive(true));
    settings.liveAccess = LiveAccess::automatic;
    EXPECT_TRUE(settings.allowsLive(std::nullopt));
    // Automatic access only fills in a missing answer; an explicit no still holds.
    EXPECT_FALSE(settings.allowsLive(false));
    settings.liveAccess = LiveAccess::never;
    EXPECT_FALSE(settings.allowsLive(true));
    EXPECT_EQ(decodeJson<AgentShareSettings>(encodeJson(settings)), settings);
}

TEST(AgentTexts, APathIsQuotedForEachClient) {
    const std::string path = R"(/a b/$x"\/mcp)";
    // Inside double quotes a shell still interprets the dollar sign, quote and backslash, so each
    // gets a backslash; the space needs none.
    EXPECT_EQ(agentConfiguration(AgentClient::claudeCode, path),
              R"(claude mcp add --scope user orvane -- "/a b/\$x\"\\/mcp")");
    const auto openCode = agentConfiguration(AgentClient::openCode, path + "\n");
    // The JSON starts after the first line. The path's own line break is escaped within the JSON,
    // so the first raw one is the right place to cut.
    EXPECT_EQ(parseJson(openCode.substr(openCode.find('\n')))["mcp"]["orvane"]["command"][0], path + "\n");
}

TEST(AgentTexts, ALinkIsReadStrictlyAndItsTimeLeniently) {
    const auto id = Uuid::random();
    const auto link = "orvane://open?id=" + id.string();
    EXPECT_EQ(AgentLink::parse(link + "&t=75%2E50&id=x#end"), (AgentLink{id, 75.5}));
    // A missing, negative, non-finite or unreadable time is dropped and the link still opens.
    for (const auto* time : {"", "&t=", "&t=-1", "&t=inf", "&t=nan", "&t=soon"})
        EXPECT_EQ(AgentLink::parse(link + time), AgentLink{id}) << time;
    // The first id decides, so a bad one is not rescued by a good one after it.
    for (const auto* start :
         {"Orvane://open?id=", "orvane://opener?id=", "orvane://open?ID=", "orvane://open?id=x&id="})
        EXPECT_FALSE(AgentLink::parse(start + id.string())) << start;
}

} // namespace
} // namespace orvane
