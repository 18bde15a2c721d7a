/*
 * Checks the rules that turn labelled audio into speakers: finding speech without overlap, giving
 * a sentence its speaker, matching a voice to known people, and keeping labels stable from window
 * to window. Positions are frames at 16,000 per second, while sentence times are in seconds.
 * Wherever the evidence is thin or mixed, the expected answer is no speaker rather than a guess.
 */
#include "core/speakers/SlotAssigner.h"
#include "core/speakers/SoloSpeech.h"
#include "core/speakers/SpeakerError.h"
#include "support/base/Testing.h"

namespace orvane::test {
namespace {

using testing::ElementsAre;

// A voice whose cosine with voice(1) is `score`.
std::vector<float> voice(double score) {
    std::vector<float> vector(SpeakerLimits::embeddingDimensions);
    vector[0] = static_cast<float>(score);
    // The second component brings the length to 1: a score of 0.8 gives 0.8² + 0.6² = 1. A score
    // outside -1 to 1 would give NaN.
    vector[1] = static_cast<float>(std::sqrt(1 - score * score));
    return vector;
}

TEST(SoloSpeech, IsWhereNoOtherLabelSpeaks) {
    // The two A segments join into 0–200. B removes 150–160 and everything from 190, and B itself
    // is alone only in 200–300, which is 100 frames.
    const std::vector<SpeakerSegment> segments{{"A", 0, 100}, {"A", 100, 200}, {"B", 150, 160}, {"B", 190, 300}};
    EXPECT_THAT(SpeakerRules::cleanSpeechRanges("A", segments), ElementsAre(FrameRange{0, 150}, FrameRange{160, 190}));
    EXPECT_EQ(SpeakerRules::cleanSpeechFrames("B", segments), 100);
}

TEST(SoloSpeech, ASentenceHasASpeakerOnlyWhenOneFillsIt) {
    const auto a = Uuid::random();
    // The first gap is 4,000 frames, the second 6,401, and the other speaker begins one frame
    // before the third turn ends.
    const std::vector<SpeakerTurn> turns{{{}, a, {}, 0, 16'000},
                                         {{}, a, {}, 20'000, 32'000},
                                         {{}, a, {}, 38'401, 80'000},
                                         {{}, Uuid::random(), {}, 79'999, 90'000}};
    const struct {
        double start, end;
        bool transcript, mapped;
    } cases[] = {{0, 1, true, true},   {0, 2, true, false},  {0.9, 1.3, false, false}, {1.5, 4.9, false, false},
                 {3, 5, false, false}, {1, 1, false, false}, {-1, 1, false, false},    {0, 1e300, false, false}};
    for (const auto& [start, end, transcript, mapped] : cases) {
        EXPECT_EQ(SpeakerRules::transcriptSpeaker(start, end, turns) == a, transcript) << start << " " << end;
        EXPECT_EQ(SpeakerRules::mappedSpeaker(start, end, true, turns) == a, mapped) << start << " " << end;
    }
    EXPECT_FALSE(SpeakerRules::mappedSpeaker(0, 1, false, turns));
}

TEST(SpeakerMatching, NeedsAHighScoreAClearLeadAndTheSameModel) {
    const std::string model(64, 'a');
    const auto first = Uuid::random();
    const auto known = [&](const Uuid& person, double score) {
        return SpeakerVoiceTemplate{person, 1, model, std::string(SpeakerLimits::preprocessing), voice(score)};
    };
    const auto matches = [&](const std::vector<SpeakerVoiceTemplate>& templates, std::int64_t frames = 96'000) {
        const auto match = SpeakerMatching::candidate(voice(1), templates, model, frames);
        return match && match->personID == first;
    };
    // The lead is taken from another person's score: 0.9 - 0.81 = 0.09 is enough, 0.9 - 0.83 =
    // 0.07 is not. The same person's 0.85 is no rival.
    EXPECT_TRUE(matches({known(first, 0.85), known(first, 0.9), known(Uuid::random(), 0.81)}));
    EXPECT_FALSE(matches({known(first, 0.9), known(Uuid::random(), 0.83)}));
    EXPECT_FALSE(matches({known(first, 0.81)}));
    // Even a perfect score needs 96,000 frames, or 6 s, of speech.
    EXPECT_FALSE(matches({known(first, 1)}, 95'999));
    auto foreign = known(first, 1);
    foreign.modelDigest = std::string(64, 'b');
    EXPECT_FALSE(matches({foreign}));
    // A vector of zeros has no length to divide by, so it cannot be normalised.
    EXPECT_ERROR(SpeakerError::invalidProfile, SpeakerMatching::normalized(std::vector<float>(256)));
}

TEST(SlotAssigner, GlobalLabelsKeepTheirSlotAndABadAnswerIsRefused) {
    SlotAssigner assigner({}, "", true);
    // The first window ends at 480,000 and the second starts at 400,000. A is therefore cut at
    // 400,000, and B, lying wholly in the overlap, gives no turn yet.
    const SpeakerWindow first(0, std::vector<float>(480'000), false);
    const SpeakerWindow second(400'000, std::vector<float>(100'000), true);
    const auto before = assigner.accept(first, {{{"A", 390'000, 480'000}, {"B", 400'000, 410'000}}}).turns;
    ASSERT_EQ(before.size(), 1u) << "the overlap belongs to the next window";
    EXPECT_EQ(before[0].endFrame, 400'000);
    // Segment positions are relative to their window. The label A is the same as before, so it
    // must keep its speaker ID.
    EXPECT_EQ(assigner.accept(second, {{{"A", 0, 10}}}).turns.at(0).speakerID, before[0].speakerID);

    // The window holds 100,000 frames, so this segment ends one frame past it and the answer is
    // refused, not clipped.
    EXPECT_ERROR(SpeakerError::invalidOutput, assigner.accept(second, {{{"A", 0, 100'001}}}));
    SpeakerWindowResult crowd;
    for (int label = 0; label < 32; ++label)
        crowd.segments.push_back({std::to_string(label), 0, 1});
    EXPECT_ERROR(SpeakerError::resourceLimit, assigner.accept(second, crowd));
}

} // namespace
} // namespace orvane::test
