/*
 * Searches a recording's transcript and checks which rows hold the hits and when text is shown as
 * blocks. A match inside one sentence stays on that sentence's row, while a match across
 * sentences, or a chunk given only as full text, uses blocks stored under the chunk's id.
 */
#include "app/transcript/TranscriptIndex.h"

#include "support/local/TestTranscripts.h"

#include <gtest/gtest.h>

namespace orvane::test {
namespace {

using Hits = std::vector<TranscriptIndex::Hit>;

std::string repeated(std::string_view piece, int count) {
    std::string text;
    while (count-- > 0)
        text += piece;
    return text;
}

TEST(TranscriptIndex, AMatchAcrossSentencesTurnsTheChunkIntoABlock) {
    PostChunkText chunk = chunkText({.chunkID = Uuid::random()}, {{"Décide你好", 1, 2}, {"世界", 5, 5}});
    chunk.fullText = "Décide你好世界";
    const Recording recording{.postTranscript = {chunk}};
    const std::string first = chunk.sentences[0].id.string();

    // The query is trimmed and matched without regard to case or accents, so "de" is found in
    // "Décide" as "Dé" and again as "de": hits 0 and 1 of one row.
    const TranscriptIndex within(recording, " de ");
    EXPECT_EQ(within.hits, (Hits{{first, 0}, {first, 1}}));
    EXPECT_TRUE(within.blocks.empty());
    EXPECT_EQ(within.rowAt(1, false), first);
    EXPECT_FALSE(within.rowAt(2, false) || within.rowAt(5, false) || within.rowAt(1, true));

    // "好" ends the first sentence and "世" starts the second, so neither row could hold the hit. It
    // moves to block 0 of the chunk, which carries the full text.
    const TranscriptIndex across(recording, "好世");
    EXPECT_EQ(across.hits, (Hits{{chunk.origin.chunkID.string() + "/0", 0}}));
    EXPECT_EQ(across.blocks.at(chunk.origin.chunkID).at(0).text, chunk.fullText);
}

TEST(TranscriptIndex, RunningTextIsCutOnlyForHitsAndNeverThroughOne) {
    const Recording recording{.postTranscript = {{.fullText = repeated("字", 218) + "预算会议" + repeated("字", 278)}}};
    // The text has 218 + 4 + 278 = 500 characters and stays whole without a query.
    EXPECT_EQ(TranscriptIndex(recording, "").blocks.begin()->second.size(), 1u);

    // A cut at 220 would split the hit at characters 218 to 221, so the first block grows to 222.
    // The remaining 278 make 220 and 58. The blocks are copied out because the index is a
    // temporary.
    const auto blocks = TranscriptIndex(recording, "预算会议").blocks.begin()->second;
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].text, repeated("字", 218) + "预算会议");
    EXPECT_EQ(blocks[1].text, repeated("字", 220));
    EXPECT_EQ(blocks[2].text, repeated("字", 58));
}

} // namespace
} // namespace orvane::test
