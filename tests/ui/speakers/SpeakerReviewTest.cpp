/*
 * Checks how a finished speaker analysis becomes a review: speaking time, overlaps, clips and the
 * starting values for naming a speaker. The helpers build turns in frames at 16,000 a second, wrap
 * them in a complete snapshot of one shared recording and turn that into a review. Tests of
 * refused analyses alter the snapshot instead and call SpeakerReview::of directly.
 */
#include "ui/speakers/SpeakerReview.h"

#include "support/base/Testing.h"

namespace orvane::test {
namespace {

using testing::UnorderedElementsAre;

const Uuid recordingID = Uuid::random();
// Random ids sort differently from run to run, so no expectation may lean on a coming before b by
// id.
const Uuid a = Uuid::random();
const Uuid b = Uuid::random();

SpeakerTurn turn(const Uuid& speaker, std::int64_t start, std::int64_t end) {
    return {.id = Uuid::random(), .speakerID = speaker, .startFrame = start, .endFrame = end};
}

SpeakerAnalysisSnapshot snapshotOf(std::vector<SpeakerTurn> turns, const Uuid& recording = recordingID) {
    // Orders turns by start, then end; the id settles ties, so the order is fixed even for turns
    // with the same frames.
    std::ranges::sort(turns, {}, [](const SpeakerTurn& t) { return std::tuple(t.startFrame, t.endFrame, t.id); });
    return {.token = {.id = Uuid::random(),
                      .source = SpeakerSource(recording, std::string(64, '0'), AudioMetadata(16'000, 1, 960'000))},
            .state = SpeakerRunState::complete,
            .turns = std::move(turns)};
}

SpeakerReview reviewOf(std::vector<SpeakerTurn> turns) {
    // Throws if the snapshot is refused, which fails the test at once.
    return SpeakerReview::of(snapshotOf(std::move(turns)), recordingID).value();
}

TEST(SpeakerReviewTest, SpeakingTimeCountsOverlappingTurnsOfOneSpeakerOnce) {
    // In seconds, a speaks from 0 to 2 and from 1 to 3, which is 3 in all and not 4. b speaks from
    // 2.5 to 3.5 and so meets a2 but not a1.
    const SpeakerTurn a1 = turn(a, 0, 32'000), a2 = turn(a, 16'000, 48'000), b1 = turn(b, 40'000, 56'000);
    const SpeakerReview review = reviewOf({a1, a2, b1});
    EXPECT_DOUBLE_EQ(review.duration.at(a), 3.0);
    EXPECT_DOUBLE_EQ(review.duration.at(b), 1.0);
    EXPECT_THAT(review.overlaps, UnorderedElementsAre(a2.id, b1.id));
    EXPECT_EQ(review.roster.orderedIDs(), (std::vector{a, b}));
    EXPECT_EQ(review.turns(a), (std::vector{a1, a2}));
    EXPECT_TRUE(review.turns(Uuid::random()).empty());
}

// A turn's end frame is not part of it: turns that meet at 16,000 do not overlap, while a start at
// 15,999 shares one frame. An empty turn inside another speaker's turn still marks both.
TEST(SpeakerReviewTest, OnlyTurnsOfTwoSpeakersThatIntersectOverlap) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, std::pair<std::int64_t, std::int64_t>>> turns; // A or B, and frames
        // Positions in `turns` of those expected among the overlaps.
        std::vector<int> marked;
    };
    const std::vector<Case> cases{
        {"touching", {{true, {0, 16'000}}, {false, {16'000, 32'000}}}, {}},
        {"one frame", {{true, {0, 16'000}}, {false, {15'999, 32'000}}}, {0, 1}},
        {"inside, then after", {{true, {0, 64'000}}, {false, {16'000, 32'000}}, {true, {80'000, 96'000}}}, {0, 1}},
        {"one speaker", {{true, {0, 32'000}}, {true, {16'000, 48'000}}}, {}},
        {"empty inside", {{true, {0, 32'000}}, {false, {16'000, 16'000}}}, {0, 1}},
    };
    for (const Case& c : cases) {
        std::vector<SpeakerTurn> turns;
        for (const auto& [isA, frames] : c.turns)
            turns.push_back(turn(isA ? a : b, frames.first, frames.second));
        // The review gets a copy, so sorting leaves `turns` in the order that `marked` counts by.
        const SpeakerReview review = reviewOf(turns);
        std::set<Uuid> expected;
        for (int index : c.marked)
            expected.insert(turns[std::size_t(index)].id);
        EXPECT_EQ(std::set(review.overlaps.begin(), review.overlaps.end()), expected) << c.name;
    }
    // A speaker whose one turn is empty keeps an entry with no speaking time, and the turn is
    // still listed.
    const SpeakerReview empty = reviewOf({turn(a, 0, 32'000), turn(b, 16'000, 16'000)});
    EXPECT_DOUBLE_EQ(empty.duration.at(b), 0.0);
    EXPECT_EQ(empty.turns(b).size(), 1u);
}

TEST(SpeakerReviewTest, ClipsNeedSixSecondsAlone) {
    // Six seconds are 96,000 frames: a falls one frame short, b has exactly enough.
    const SpeakerReview review = reviewOf({turn(a, 0, 95'999), turn(b, 200'000, 296'000)});
    EXPECT_FALSE(review.clips.contains(a));
    EXPECT_EQ(review.clips.at(b), (MeetingSpeakers::Clip{b, 200'000, 296'000}));

    const auto token = snapshotOf({}).token;
    // A turn of 40 seconds is cut to its first 30, or 480,000 frames; the one of 10 seconds below
    // is taken whole.
    const SpeakerRememberSelection long_{.turn = {b, 16'000, 16'000 + 40 * 16'000}, .token = token};
    EXPECT_EQ(long_.initialFrames(), (FrameRange{16'000, 16'000 + 480'000}));
    const SpeakerRememberSelection short_{.turn = {b, 0, 160'000}, .token = token};
    EXPECT_EQ(short_.initialFrames(), (FrameRange{0, 160'000}));
}

TEST(SpeakerReviewTest, OnlyACompleteAnalysisOfTheRecordingIsReviewed) {
    EXPECT_FALSE(SpeakerReview::of(snapshotOf({turn(a, 0, 1)}, Uuid::random()), recordingID));
    auto running = snapshotOf({turn(a, 0, 1)});
    running.state = SpeakerRunState::running;
    EXPECT_FALSE(SpeakerReview::of(running, recordingID));

    // A complete analysis that found no speech is still reviewed, with everything empty.
    const SpeakerReview nobody = reviewOf({});
    EXPECT_TRUE(nobody.roster.orderedIDs().empty());
    EXPECT_TRUE(nobody.groups.empty() && nobody.clips.empty() && nobody.duration.empty() && nobody.overlaps.empty());
}

TEST(SpeakerReviewTest, NamingStartsFromTheSlotUnlessItsPersonIsGone) {
    auto snapshot = snapshotOf({turn(a, 0, 1), turn(b, 1, 2)});
    const Uuid person = Uuid::random();
    snapshot.slots = {{.id = a, .name = "小林", .personID = person},
                      {.id = b, .personID = person, .personDeleted = true}};
    // Puts the slots in id order, which differs between runs because the ids are random.
    std::ranges::sort(snapshot.slots, {}, &SpeakerSlot::id);
    const auto linked = SpeakerNamingSelection::of(snapshot, a);
    EXPECT_EQ(linked.name, "小林");
    EXPECT_EQ(linked.personID, person);
    EXPECT_FALSE(linked.linking);
    // The person of this slot is marked deleted, so naming starts without a link.
    EXPECT_EQ(SpeakerNamingSelection::of(snapshot, b).personID, std::nullopt);
    const auto missing = SpeakerNamingSelection::of(snapshot, Uuid::random());
    EXPECT_EQ(missing.name, "");
    // Selections for two unknown speakers must not share an id.
    EXPECT_NE(missing.id, SpeakerNamingSelection::of(snapshot, Uuid::random()).id);
}

} // namespace
} // namespace orvane::test
