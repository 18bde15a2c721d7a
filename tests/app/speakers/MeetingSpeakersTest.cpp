/*
 * Feeds hand-built speaker analyses to MeetingSpeakers and checks the order, labels, time
 * attribution and enrolment clips it derives from them. The input is plain data, so no model,
 * audio file or store takes part. MeetingSpeakers::of takes an analysis together with a recording
 * ID and yields nothing unless the two fit; labels and lookups are then read from its result,
 * while enrollmentClips works straight from a list of turns. The IDs are random on each run, so no
 * expectation may rest on how they sort.
 */
#include "app/speakers/MeetingSpeakers.h"

#include "support/base/Testing.h"

namespace orvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Clip = MeetingSpeakers::Clip;

const Uuid recording = Uuid::random();
const Uuid first = Uuid::random();
const Uuid second = Uuid::random();
const Uuid third = Uuid::random();

SpeakerTurn turn(const Uuid& speaker, std::int64_t start, std::int64_t end) {
    return {.id = Uuid::random(), .speakerID = speaker, .startFrame = start, .endFrame = end};
}

SpeakerAnalysisSnapshot analysis(std::vector<SpeakerTurn> turns, std::vector<SpeakerSlot> slots = {}) {
    // One minute of mono audio at 16 kHz, so 16,000 frames make a second. The state keeps its
    // default, which MeetingSpeakers::of accepts as complete.
    const AudioMetadata audio(16'000, 1, 16'000 * 60);
    return {.token = {.source = SpeakerSource(recording, std::string(64, 'f'), audio)},
            .turns = std::move(turns),
            .slots = std::move(slots)};
}

TEST(MeetingSpeakers, SpeakersAreNumberedByTheirFirstTurnAndKeepTheirNames) {
    // The second slot speaks first; the named one keeps its name without shifting the others' numbers.
    const auto speakers = MeetingSpeakers::of(
        analysis({turn(second, 0, 10), turn(third, 10, 20), turn(first, 20, 30), turn(second, 30, 40)},
                 {{.id = first}, {.id = second}, {.id = third, .name = "小林"}}),
        recording);
    ASSERT_TRUE(speakers);
    EXPECT_THAT(speakers->orderedIDs(), ElementsAre(second, third, first));
    // A label holds the text, the zero-based place and the number of turns. The number in the text
    // is the place plus one, so `first` at place 2 is 3 although the speaker before it has a name.
    EXPECT_EQ(*speakers->label(second), (MeetingSpeakers::Label{"说话人 1", 0, 2}));
    EXPECT_EQ(*speakers->label(third), (MeetingSpeakers::Label{"小林", 1, 1}));
    EXPECT_EQ(*speakers->label(first), (MeetingSpeakers::Label{"说话人 3", 2, 1}));
    EXPECT_THAT(speakers->names(), ElementsAre("说话人 1", "小林", "说话人 3"));
}

TEST(MeetingSpeakers, OnlyACompleteAnalysisOfThatRecordingIsShown) {
    auto running = analysis({turn(first, 0, 10)});
    running.state = SpeakerRunState::running;
    EXPECT_FALSE(MeetingSpeakers::of(running, recording));
    EXPECT_FALSE(MeetingSpeakers::of(analysis({turn(first, 0, 10)}), Uuid::random()));
}

TEST(MeetingSpeakers, ATimeRangeIsAttributedOnlyOnTheAnalysedAudio) {
    // The turn lasts 160,000 frames, ten seconds, so the range asked for lies inside it and the
    // string alone decides the outcome. It must equal the one analysis() put into the source.
    const auto speakers = *MeetingSpeakers::of(analysis({turn(first, 0, 160'000)}), recording);
    EXPECT_EQ(speakers.speaker(1, 5, std::string(64, 'f'))->name, "说话人 1");
    EXPECT_FALSE(speakers.speaker(1, 5, std::nullopt));
    EXPECT_FALSE(speakers.speaker(1, 5, std::string(64, 'e')));
}

TEST(MeetingSpeakers, AnEnrolmentClipIsTheLongestStretchAlone) {
    constexpr std::int64_t six = 96'000;
    // In the overlap case `first` is alone for 96,000 frames before `second` cuts in and for
    // 191,990 after, so the later stretch wins; the ten shared frames give `second` no clip.
    const struct {
        const char* what;
        std::vector<SpeakerTurn> turns;
        std::map<Uuid, Clip> clips;
    } cases[] = {
        {"nothing", {}, {}},
        {"a frame short", {turn(first, 0, six - 1)}, {}},
        {"just long enough", {turn(first, 0, six)}, {{first, {first, 0, six}}}},
        {"touching turns are one stretch",
         {turn(first, 0, six / 2), turn(first, six / 2, six)},
         {{first, {first, 0, six}}}},
        {"a gap of one frame splits it", {turn(first, 0, six / 2), turn(first, six / 2 + 1, six + 1)}, {}},
        {"an overlap ends the stretch, which starts again after it",
         {turn(first, 0, 3 * six), turn(second, six, six + 10)},
         {{first, {first, six + 10, 3 * six}}}},
        {"of two as long, the earlier",
         {turn(first, 0, six), turn(second, six, 2 * six), turn(first, 2 * six, 3 * six)},
         {{first, {first, 0, six}}, {second, {second, six, 2 * six}}}},
    };
    for (const auto& each : cases)
        EXPECT_EQ(MeetingSpeakers::enrollmentClips(each.turns), each.clips) << each.what;
}

} // namespace
} // namespace orvane
