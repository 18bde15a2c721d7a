/*
 * Checks that speakerAnnotations() turns a finished speaker analysis into JSON that lists the
 * turns of named speakers, and that it refuses a malformed snapshot. The tests take a fresh valid
 * snapshot from analysis() and change one field at a time, so a failure points to that field.
 */
#include "local/export/SpeakerAnnotations.h"

#include "core/speakers/SpeakerError.h"
#include "support/base/Testing.h"

namespace orvane::test {
namespace {

using enum SpeakerError;

const Uuid recording = *Uuid::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
const Uuid run = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid named = Uuid::random();
const Uuid unnamed = Uuid::random();

// Three turns that meet end to end, the middle one in a slot without a name. The spaces around the
// name are there to be trimmed.
SpeakerAnalysisSnapshot analysis() {
    return {.token = {.id = run,
                      .source = SpeakerSource(recording, std::string(64, 'f'), AudioMetadata(16'000, 1, 480'000)),
                      .modelDigest = "a/b",
                      .revision = 4},
            .turns = {{Uuid::random(), named, {}, 0, 16'000},
                      {Uuid::random(), unnamed, {}, 16'000, 32'000},
                      {Uuid::random(), named, {}, 32'000, 48'000}},
            .slots = {{.id = named, .name = " 小林 ", .personDeleted = true}, {.id = unnamed}}};
}

TEST(SpeakerAnnotations, NamedTurnsAreWrittenInOrderWithSortedKeys) {
    // The turn from 16000 to 32000 is left out because its slot has no name. The slash in the
    // model digest comes out escaped.
    EXPECT_EQ(speakerAnnotations(analysis()),
              R"({"annotations":[{"end_frame":16000,"name":"小林","person_deleted":true,"start_frame":0},)"
              R"({"end_frame":48000,"name":"小林","person_deleted":true,"start_frame":32000}],)"
              R"("fingerprint":")" +
                  std::string(64, 'f') +
                  R"(","model":"a\/b","preprocessing":"mono16k-prefix16384-locked-channel-v1",)"
                  R"("recording_id":"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9","revision":4,)"
                  R"("run_id":"11111111-2222-4333-8444-555555555555"})");

    auto nobody = analysis();
    nobody.slots[0].name.reset();
    EXPECT_THAT(speakerAnnotations(nobody), testing::StartsWith(R"({"annotations":[],)"));
}

TEST(SpeakerAnnotations, AnAnalysisThatIsNotWholeOrWellFormedIsRefused) {
    // The empty turn belongs to the unnamed slot, so turns that would not be written are checked
    // too.
    const std::pair<const char*, std::function<void(SpeakerAnalysisSnapshot&)>> broken[] = {
        {"still running", [](auto& a) { a.state = SpeakerRunState::running; }},
        {"an empty turn of nobody", [](auto& a) { a.turns[1].endFrame = a.turns[1].startFrame; }},
        {"a negative start", [](auto& a) { a.turns[0].startFrame = -1; }},
        {"two slots with one id", [](auto& a) { a.slots[1].id = named; }},
    };
    for (const auto& [what, breakIt] : broken) {
        auto snapshot = analysis();
        breakIt(snapshot);
        EXPECT_ERROR(invalidOutput, speakerAnnotations(snapshot)) << what;
    }
    auto badName = analysis();
    // A line break inside the name is refused, unlike the spaces at its ends, and with a different
    // error.
    badName.slots[0].name = "小\n林";
    EXPECT_ERROR(invalidProfile, speakerAnnotations(badName));
}

} // namespace
} // namespace orvane::test
