/*
 * Checks which lines of a saved recording are quoted as its excerpt, and with which times. Small
 * builders make chunks of a later transcript and a live document, and savedExcerpt turns them into
 * lines. The tests cover the choice between the two versions and the choice between single
 * sentences and whole chunks.
 */
#include "app/summary/TranscriptQuestions.h"
#include "core/library/Recording.h"

namespace orvane::test {
namespace {

using Line = TranscriptExcerpt::Line;
using testing::ElementsAre;

PostChunkText chunk(std::vector<std::pair<std::string, double>> sentences, std::string fullText,
                    TranscriptCoverage coverage = TranscriptCoverage::partial) {
    PostChunkText chunk{.fullText = std::move(fullText), .coverage = coverage};
    // A sentence is given a length of one second, as the tests look at start times alone.
    for (auto& [text, start] : sentences)
        chunk.sentences.push_back({.text = std::move(text), .start = start, .end = start + 1});
    return chunk;
}

// The second sentence is not final, so no excerpt contains it. Times are in milliseconds here and
// in seconds in a line: 1500 becomes 1.5.
RealtimeDocument liveDocument() {
    const RealtimeOrigin origin{.jobID = Uuid::random(), .captureSessionID = Uuid::random()};
    return {.origin = origin,
            .sentences = {RealtimeSentence(0, "实时第一句。", true, 1500, 2500, origin),
                          RealtimeSentence(1, "还在识别", false, 2600, 3000, origin)}};
}

Recording recording(std::vector<PostChunkText> post, std::vector<RealtimeDocument> live) {
    Recording recording;
    recording.postTranscript = std::move(post);
    recording.realtimeTranscript = std::move(live);
    return recording;
}

TEST(SavedExcerpt, TakesTheVersionThatIsShown) {
    const auto post = chunk({{"稍后第一句。", 3}}, "稍后第一句。");
    const std::vector<Line> postLines{{3.0, "稍后第一句。"}};
    const std::vector<Line> liveLines{{1.5, "实时第一句。"}};
    struct Case {
        Recording recording;
        bool realtimeVersion;
        std::vector<Line> lines;
    };
    // The flag is a preference: if the preferred version has nothing, the other one is quoted, and
    // with neither the excerpt is empty.
    const Case cases[] = {
        {recording({post}, {liveDocument()}), false, postLines},
        {recording({post}, {liveDocument()}), true, liveLines},
        {recording({}, {liveDocument()}), false, liveLines},
        {recording({post}, {}), true, postLines},
        {recording({}, {}), true, {}},
    };
    for (const auto& [recording, realtimeVersion, lines] : cases)
        EXPECT_EQ(savedExcerpt(recording, realtimeVersion).lines, lines) << realtimeVersion;
}

TEST(SavedExcerpt, QuotesAChunkWholeUnlessItsSentencesMakeItUp) {
    // A space between sentences still counts as a match, so the first chunk gives two timed lines.
    // The newline at the end of the second is not covered by its sentence, so that chunk is quoted
    // whole and without a time, as is the third, which has no sentences.
    const auto lines =
        savedExcerpt(recording({chunk({{"甲。", 0}, {"乙。", 2}}, "甲。 乙。"), chunk({{"丙。", 4}}, "丙。\n"),
                                chunk({}, "丁。", TranscriptCoverage::complete)},
                               {}),
                     false)
            .lines;
    EXPECT_THAT(lines, ElementsAre(Line{0.0, "甲。"}, Line{2.0, "乙。"}, Line{std::nullopt, "丙。\n"},
                                   Line{std::nullopt, "丁。"}));
}

} // namespace
} // namespace orvane::test
