#include "local/library/LocalLibrary.h"
#include "local/post/PostJobRows.h"
#include "local/post/PublishedTranscripts.h"
#include "platform/database/DatabaseQueue.h"
#include "support/local/TestLibrary.h"
#include "support/local/TestTranscripts.h"

namespace orvane::test {
namespace {

using testing::ElementsAre;

struct ChunkOutlines : testing::Test {
    TestLibrary library;
    const Uuid meeting = library.add("会议").id;
    // Two speakers in the first chunk, the first of them again in the second, and a chunk with no speaker.
    const ProviderPostPublication published = publishChunks(
        *library, meeting,
        {{{"开始", 0, 1, "2"}, {"预算", 1, 2, "1"}, {"好的", 2, 3, "2"}}, {{"散会", 3, 4, "2"}}, {{"嗯"}}});
    const Uuid job = published.scope().publishedJobID;

    std::optional<std::vector<PostChunkOutline>> outlines() const {
        return library->database().read([&](SQLiteDatabase& db) { return PostJobRows::outlines(db, job); });
    }
    std::optional<PublishedTranscripts::Listed> listed() const {
        auto found = PublishedTranscripts().presentations(*library, std::vector{meeting}, std::nullopt);
        if (!found.contains(meeting))
            return std::nullopt;
        return found.at(meeting);
    }
    void firstChunk(std::string_view change) const {
        library.sql(fmt::format("UPDATE post_chunks SET {} WHERE job_id=? AND start_frame=0", change), {job});
    }
};

void expectSameListing(const PublishedTranscripts::Listed& listed, const PublishedTranscripts::Listed& expected) {
    EXPECT_EQ(listed.presentation, expected.presentation);
    EXPECT_EQ(listed.hasText, expected.hasText);
    EXPECT_FALSE(listed.whole);
}

// A list outlines a transcript from its chunks' outlines just as from its whole text, and reads the text whole where
// an outline is missing or damaged.
TEST_F(ChunkOutlines, OutlineATranscriptAsItsWholeTextDoes) {
    const auto kept = outlines().value();
    ASSERT_EQ(kept.size(), 3);
    for (std::size_t index = 0; index < kept.size(); ++index)
        EXPECT_EQ(kept[index], PostChunkOutline::of(published.documents()[index]));
    EXPECT_THAT(kept[0].labels, ElementsAre("2", "1"));
    EXPECT_FALSE(kept[0].foreignSentences);

    const auto fromOutlines = listed().value();
    EXPECT_EQ(fromOutlines.presentation.names.value().targets.size(), 3);
    library.sql("UPDATE post_chunk_outlines SET outline='{' WHERE chunk_id=?",
                {published.documents()[1].origin.chunkID});
    EXPECT_EQ(outlines(), std::nullopt);
    const auto wholeRead = listed().value();
    expectSameListing(fromOutlines, wholeRead);
    library.sql("DELETE FROM post_chunk_outlines");
    expectSameListing(listed().value(), wholeRead);

    // A sentence of another attempt than its chunk's leaves no speaker to name, read either way.
    firstChunk("result=json_set(result,'$.sentences[1].origin.attemptID','" + Uuid::random().string() + "')");
    library->database().write([&](SQLiteDatabase& db) { PostJobRows::outlineFinishedChunks(db); });
    ASSERT_TRUE(outlines().value()[0].foreignSentences);
    const auto foreign = listed().value();
    EXPECT_EQ(foreign.presentation.names, std::nullopt);
    library.sql("DELETE FROM post_chunk_outlines");
    expectSameListing(listed().value(), foreign);
}

// Any change of a chunk's text after its outline was kept, by whatever program, drops the outline, so that a text
// that no longer reads back whole leaves the transcript out of the list as before.
TEST_F(ChunkOutlines, GoWithAChangeOfTheirTextAndAreNotKeptForATextThatIsDamaged) {
    const std::string damages[] = {
        "result=json_set(result,'$.coverage','somewhat')",
        "result=json_set(result,'$.sentences[0].id','not an id')",
        "result=json_remove(result,'$.fullText')",
        "result=CAST(replace(CAST(result AS TEXT),'开始',CAST(x'FF' AS TEXT)) AS BLOB)",
        "result='{'",
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage);
        ASSERT_TRUE(listed().has_value());
        const auto sound = library.sql("SELECT result FROM post_chunks WHERE job_id=? AND start_frame=0", {job});
        firstChunk(damage);
        EXPECT_EQ(outlines(), std::nullopt);
        EXPECT_FALSE(listed().has_value());
        library->database().write([&](SQLiteDatabase& db) { PostJobRows::outlineFinishedChunks(db); });
        EXPECT_EQ(outlines(), std::nullopt);
        EXPECT_FALSE(listed().has_value());

        library.sql("UPDATE post_chunks SET result=? WHERE job_id=? AND start_frame=0", {sound.at(0)["result"], job});
        library->database().write([&](SQLiteDatabase& db) { PostJobRows::outlineFinishedChunks(db); });
        ASSERT_TRUE(outlines().has_value());
    }
}

} // namespace
} // namespace orvane::test
