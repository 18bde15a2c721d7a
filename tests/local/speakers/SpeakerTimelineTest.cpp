/*
 * Checks the arithmetic on speaker times without running a model. The first test takes times in
 * seconds, which may run past the audio into padding, and cuts them back to it. The second takes a
 * whole recording's result in frames and projects it onto windows, with times counted from the
 * window's start.
 */
#include "core/speakers/SpeakerError.h"
#include "local/speakers/SpeakerSDKAdapter.h"
#include "support/base/Testing.h"

namespace orvane::test {
namespace {

using enum SpeakerError;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

std::vector<float> voice(float value = 1) {
    std::vector<float> vector(256);
    vector[0] = value;
    return vector;
}

TEST(SpeakerTimeline, TimesRunToThePaddedEndAndAreTrimmedToTheAudio) {
    EXPECT_NEAR(SpeakerSDKPaddedTimeline::paddedEnd(320'000), 28.0136, 1e-4);
    // The padded end moves in steps: 32,000 frames give about 10 seconds, and a single frame more
    // gives about 12.
    EXPECT_NEAR(SpeakerSDKPaddedTimeline::paddedEnd(32'000), 10.0, 0.017);
    EXPECT_NEAR(SpeakerSDKPaddedTimeline::paddedEnd(32'001), 12.0034, 1e-4);

    // The audio lasts 20 seconds. A segment that runs over is cut at 20.0 and one that begins
    // there is dropped, but an embedding that runs over is dropped whole.
    const auto trimmed = SpeakerSDKPaddedTimeline::supported(
        {{{"0", 19.5, 21.0, 1}, {"0", 20.0, 22.0, 1}}, {{"0", 12.0, 20.5, voice(), {}}, {"0", 5.0, 15.0, voice(), {}}}},
        320'000);
    ASSERT_THAT(trimmed.segments, SizeIs(1));
    EXPECT_EQ(trimmed.segments[0].end, 20.0);
    ASSERT_THAT(trimmed.embeddings, SizeIs(1));
    EXPECT_EQ(trimmed.embeddings[0].start, 5.0);

    // An end at 28.2 lies beyond even the padded end of 28.0136, so it is refused and not trimmed.
    for (const auto& segment : {SpeakerSDKSegment{"0", 1, 28.2, 1}, SpeakerSDKSegment{std::string(129, 'x'), 1, 2, 1},
                                SpeakerSDKSegment{"", 1, 2, 1}, SpeakerSDKSegment{"a\nb", 1, 2, 1}})
        EXPECT_ERROR(invalidOutput, SpeakerSDKPaddedTimeline::supported({{segment}, {}}, 320'000));
    EXPECT_ERROR(invalidProfile,
                 SpeakerSDKPaddedTimeline::supported({{}, {{"0", 1, 2, std::vector<float>(256), {}}}}, 320'000));
}

TEST(SpeakerTimeline, ARecordingIsProjectedOntoEachWindow) {
    const SpeakerRecordingResult result({{"b", 100, 900}, {"a", 100, 300}, {"c", 1000, 1200}}, 2000,
                                        {{{"a", 150, 250}, voice(), std::vector<double>(128, 1)},
                                         {{"b", 400, 1100}, voice(), std::vector<double>(128, 1)}});
    EXPECT_EQ(result.segments()[0].label, "a");

    // The window covers frames 200 to 1000, so b at 100 to 900 becomes 0 to 700, and c, which
    // starts at 1000, is left out. Neither embedding fits inside whole: one starts at 150, the
    // other ends at 1100.
    const auto projected = result.project(SpeakerWindow(200, std::vector<float>(800, 0.1f), false));
    EXPECT_THAT(projected.segments, ElementsAre(SpeakerSegment{"a", 0, 100}, SpeakerSegment{"b", 0, 700}));
    EXPECT_THAT(projected.embeddings, IsEmpty());
    EXPECT_THAT(result.project(SpeakerWindow(100, std::vector<float>(200, 0.1f), false)).embeddings, SizeIs(1));
    EXPECT_ERROR(invalidOutput, result.project(SpeakerWindow(1900, std::vector<float>(200, 0.1f), true)));

    std::vector<SpeakerSegment> many;
    for (int speaker = 0; speaker < 33; ++speaker)
        many.push_back({std::to_string(speaker), speaker, speaker + 1});
    EXPECT_ERROR(resourceLimit, SpeakerRecordingResult(many, 2000, {}));
}

} // namespace
} // namespace orvane::test
