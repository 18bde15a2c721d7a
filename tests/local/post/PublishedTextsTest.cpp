/*
 * Compares a bulk read of published texts with reading each transcript alone. Recordings are first
 * published normally, then their job and chunk rows are altered by SQL to imitate running,
 * unfinished, tied and damaged jobs. One bulk read then covers them all.
 */
#include "local/library/LocalLibrary.h"
#include "local/post/PostJobRows.h"
#include "platform/database/DatabaseQueue.h"
#include "support/local/TestLibrary.h"
#include "support/local/TestTranscripts.h"

namespace orvane::test {
namespace {

// One read of the texts of many recordings gives each the texts of the transcript that it shows, chunk by chunk in
// their order, as reading its transcript alone does.
TEST(PublishedTexts, OneReadGivesEachRecordingWhatItsTranscriptShows) {
    TestLibrary library;
    // Publishes the jobs in the order given, one line to a chunk. An empty list of jobs leaves the
    // recording without a transcript.
    const auto add = [&](const std::string& title, const std::vector<std::vector<std::string>>& jobs) {
        const Uuid id = library.add(title).id;
        for (const auto& chunks : jobs) {
            std::vector<std::vector<TranscriptLine>> lines;
            for (const auto& text : chunks)
                lines.push_back({{text}});
            publishChunks(*library, id, lines);
        }
        return id;
    };
    const Uuid plain = add("plain", {{"一", "二", "三"}});
    const Uuid redone = add("redone", {{"旧"}, {"新"}});
    const Uuid running = add("running", {{"完成"}, {"未完"}});
    const Uuid unfinished = add("unfinished", {{"已转写", "未转写"}});
    const Uuid tied = add("tied", {{"甲"}, {"乙"}});
    const Uuid damaged = add("damaged", {{"好", "坏"}});
    const Uuid none = add("none", {});
    library->database().write([&](SQLiteDatabase& db) {
        const auto newest = "(SELECT id FROM post_jobs WHERE recording_id=? ORDER BY created_at DESC LIMIT 1)";
        // With the newer of the two jobs running, the older one is shown again, hence only its
        // text is expected below.
        db.run(fmt::format("UPDATE post_jobs SET status='running' WHERE id={}", newest), {running});
        db.run(fmt::format("UPDATE post_jobs SET status='running' WHERE id={}", newest), {unfinished});
        // A sole job that is still running shows the chunks it has finished; start_frame>0 spares
        // the first chunk.
        db.run(fmt::format("UPDATE post_chunks SET state='sending' WHERE job_id={} AND start_frame>0", newest),
               {unfinished});
        // Equal times leave the choice between the two jobs open. No fixed text is expected for
        // this recording, only that both ways of reading choose the same job.
        db.run("UPDATE post_jobs SET created_at=1 WHERE recording_id=?", {tied});
        db.run(fmt::format("UPDATE post_chunks SET result=X'7B22' WHERE job_id={} AND start_frame>0", newest),
               {damaged});
    });
    const std::vector ids{plain, redone, running, unfinished, tied, damaged, none};
    const auto texts =
        library->database().read([&](SQLiteDatabase& db) { return PostJobRows::publishedTexts(db, ids); });

    using Texts = std::vector<std::string>;
    EXPECT_EQ(texts.at(plain), (Texts{"一", "二", "三"}));
    EXPECT_EQ(texts.at(redone), Texts{"新"});
    EXPECT_EQ(texts.at(running), Texts{"完成"});
    EXPECT_EQ(texts.at(unfinished), Texts{"已转写"});
    EXPECT_EQ(texts.at(damaged), Texts{"好"});
    // A recording without a transcript has no entry at all, so callers must not look it up with
    // at().
    EXPECT_FALSE(texts.contains(none));
    library->database().read([&](SQLiteDatabase& db) {
        for (const auto& id : {plain, redone, running, unfinished, tied}) {
            Texts alone;
            for (const auto& chunk : PostJobRows::publication(db, id).value().documents())
                alone.push_back(chunk.fullText);
            EXPECT_EQ(texts.at(id), alone) << id;
        }
    });
    EXPECT_TRUE(
        library->database().read([&](SQLiteDatabase& db) { return PostJobRows::publishedTexts(db, {}); }).empty());
}

} // namespace
} // namespace orvane::test
