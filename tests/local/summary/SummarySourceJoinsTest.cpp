/*
 * Checks how the pieces of a transcript are joined into one text, and that the preview, the source
 * given to a model and the plain-text export agree on it. The first test publishes short pieces as
 * chunks or live sentences and follows them through all three. The second freezes a manifest with
 * no break between its chunks, starts a job from it, commits a canned answer and reads the
 * published job back. The answer can only be built after the stage is claimed, because its
 * references must name the unit id which that stage hands out.
 */
#include "base/Json.h"
#include "base/Text.h"
#include "core/summary/SummaryProtocol.h"
#include "local/export/TextExport.h"
#include "local/providers/ProviderSettingsStore.h"
#include "local/summary/PublishedSummaries.h"
#include "local/summary/SummaryJobRows.h"
#include "local/summary/SummarySourceRows.h"
#include "local/summary/SummarySources.h"
#include "local/summary/SummaryStore.h"
#include "platform/database/DatabaseQueue.h"
#include "support/base/Testing.h"
#include "support/local/TestLibrary.h"
#include "support/local/TestLiveTranscript.h"
#include "support/local/TestProviderSettings.h"
#include "support/local/TestTranscripts.h"

namespace orvane::test {
namespace {

using enum SummarySourceKind;

// What the user reads under "转写原文" in a plain-text export.
std::string exportedTranscript(const LocalLibrary& library, Recording recording, SummarySourceKind kind) {
    const auto text = TextExport::prepare(library, std::move(recording), kind);
    const auto document = text.value().render(library, false);
    constexpr std::string_view heading = "转写原文\n";
    // The transcript is the last section of the export, so everything after its heading belongs to
    // it. Offsets are in bytes, for the heading is UTF-8.
    return document.substr(document.find(heading) + heading.size());
}

// The window starts each chunk of a provider and each live sentence on a new line; what the model is sent and what is
// exported read the same way, with no word running into the next.
TEST(SummarySourceJoinsTest, EachPieceOfTranscriptBeginsALineOfItsOwn) {
    struct Case {
        std::string name;
        std::vector<std::string> pieces;
        std::string whole;
    };
    // One line break is put at a join unless the white space there already holds one. So "second
    // 50. " gains a break after its space, while "second 50.\n " gains none although it ends in a
    // space. In the blank case the break goes before the " " piece, and the third piece then
    // follows that space directly.
    const std::vector<Case> cases{
        {"full stop", {"We close at second 50.", "Block 18 starts."}, "We close at second 50.\nBlock 18 starts."},
        {"no punctuation", {"and then we", "left the room"}, "and then we\nleft the room"},
        {"Chinese without spaces", {"我们先讨论预算", "然后安排人手。"}, "我们先讨论预算\n然后安排人手。"},
        {"trailing space", {"second 50. ", "Block 18"}, "second 50. \nBlock 18"},
        {"trailing line break", {"second 50.\n", "Block 18"}, "second 50.\nBlock 18"},
        {"line break after a space", {"second 50.\n ", "Block 18"}, "second 50.\n Block 18"},
        {"leading line break", {"second 50.", "\nBlock 18"}, "second 50.\nBlock 18"},
        {"blank between", {"第一块。", " ", "第三块。"}, "第一块。\n 第三块。"},
    };
    // All cases share this library, so each adds a recording of its own and finds only its own
    // pieces there.
    TestLibrary library;
    for (const auto kind : {post, live})
        for (const auto& [name, pieces, whole] : cases) {
            SCOPED_TRACE(fmt::format("{} {}", rawValue(kind), name));
            const auto id = library.add().id;
            std::vector<std::vector<TranscriptLine>> chunks;
            std::vector<LiveLine> sentences;
            // Every piece becomes a chunk with a single line, 180 seconds after the one before, or
            // a live sentence 2 seconds after it. Each join in the text is thus a join between
            // chunks or sentences, never between lines of one chunk.
            for (std::size_t index = 0; index < pieces.size(); ++index) {
                chunks.push_back({{pieces[index], index * 180.0, index * 180.0 + 10}});
                sentences.push_back({pieces[index], index * 2.0, index * 2.0 + 1});
            }
            Recording recording{.id = id, .title = "会议"};
            if (kind == post)
                recording.postTranscript = publishChunks(*library, id, chunks).documents();
            else
                recording.realtimeTranscript = {saveLiveTranscript(*library, id, sentences)};

            const auto preview = SummarySources::preview(*library, id, kind, {});
            EXPECT_EQ(preview.text, whole);
            // Counted in UTF-8 bytes, with the added break included: the two Chinese pieces
            // without spaces hold 7 characters each, which makes 21 + 1 + 21 = 43.
            EXPECT_EQ(preview.byteCount, std::ssize(whole));
            const auto manifest = SummarySources::manifest(*library, preview, std::nullopt, {});
            ASSERT_EQ(manifest.units.size(), 1u);
            EXPECT_EQ(manifest.units[0].text, whole);
            EXPECT_EQ(exportedTranscript(*library, recording, kind), whole);

            // A range chosen on the preview is the same text in the source.
            const auto last = static_cast<std::int64_t>(text::characterCount(whole));
            // The range counts characters from 1 and includes its last one, so it drops just the
            // first character. In bytes that is 1 for "We close" but 3 for "我们", hence the
            // measured prefix in the expectation.
            const auto ranged = SummarySources::manifest(*library, preview, SummaryTextRange{2, last}, {});
            EXPECT_EQ(ranged.units.at(0).text, whole.substr(text::prefix(whole, 1).size()));
        }
}

// A summary made before the joins were read as line breaks keeps its source, its quotes and its times; only its
// exported transcript reads the joins as the window shows them.
TEST(SummarySourceJoinsTest, ASummaryMadeFromGluedPiecesStaysValidAndIsExportedWithLineBreaks) {
    TestLibrary library;
    const auto recording = library.add();
    // The first chunk has two lines and the second has one. Lines inside a chunk are parted by a
    // break even in the glued text, so only the join at 180 seconds differs between the two
    // readings.
    publishChunks(*library, recording.id,
                  {{{"We open at second 0.", 0, 5}, {"We close at second 50.", 170, 180}},
                   {{"Block 18 starts here.", 180, 185}}});
    // As earlier builds froze it: the stored parts, each from its first byte on, one after another.
    const auto glued = library->database().read([&](SQLiteDatabase& db) {
        auto source = SummarySourceRows::transcript(db, recording.id, post);
        for (auto& part : source.parts)
            part.originalByteOffset = 0;
        return SummaryManifest::make(source);
    });
    // The rest of the test depends on this missing break: were the text joined with one, the first
    // quote below would not occur in it.
    ASSERT_EQ(glued.units.at(0).text, "We open at second 0.\nWe close at second 50.Block 18 starts here.");

    ProviderSettingsStore providers(*library, std::make_shared<MemoryCredentialStore>());
    saveProvider(providers, compatibleFields(ProviderPurpose::summary));
    SummaryStore store(library.shared(), providers);
    auto run = store.start(glued, providers.lease(ProviderPurpose::summary), {});
    const SummaryStage stage = run.claim({}).value();
    const auto unit = stage.inputs.at(0);
    // The first quote runs across the join and matches only the glued text. The second lies wholly
    // inside the later chunk.
    const Json references{{{"id", unit}, {"quote", "second 50.Block 18"}},
                          {{"id", unit}, {"quote", "Block 18 starts"}}};
    const Json item{{"kind", "decision"},
                    {"text", "第十八块开始"},
                    {"owner", nullptr},
                    {"date", nullptr},
                    {"references", references}};
    // The content is itself JSON written out as a string, so the items are encoded once here and
    // again with the whole reply.
    const Json message{{"role", "assistant"}, {"content", writeJson({{"items", Json::array({item})}})}};
    const Json reply{{"choices", {{{"finish_reason", "stop"}, {"message", message}}}},
                     {"usage", {{"prompt_tokens", 9}, {"completion_tokens", 9}, {"total_tokens", 18}}}};
    run.commit(SummaryProtocol::decode(writeJson(reply), stage, run.job().manifest, {}, 4096));

    // The source has one unit, so committing its only extraction is enough to publish the job,
    // with no merge to follow.
    const auto job =
        library->database().read([&](SQLiteDatabase& db) { return SummaryJobRows::published(db, recording.id); });
    ASSERT_TRUE(job);
    EXPECT_EQ(job->manifest, glued);
    // The stored source differs from what a preview gives today by that one break, and this alone
    // must not make the summary stale, whether the store or the list of published summaries is
    // asked.
    EXPECT_FALSE(store.isStale(*job, {}));
    EXPECT_FALSE(publishedSummaries(*library, std::vector{recording.id}).at(recording.id).stale);
    EXPECT_EQ(currentSummarySource(*library, glued), glued);
    // No value is compared here; facts that no longer fit their manifest would have to show by an
    // exception.
    SummaryProtocol::validateFacts(job->facts(), job->manifest);
    EXPECT_EQ(job->manifest.seekOf(unit, "Block 18 starts").value().start, 180);

    const auto text = TextExport::prepare(*library, Recording{.id = recording.id, .title = "会议"}, post);
    // The quote across the join keeps its glued wording and has no time, while the other gets the
    // start of its chunk, 180 seconds, as 03:00. Only the transcript section shows the break.
    EXPECT_EQ(text.value().render(*library, false),
              "会议\n纪要\n\n概述\n\n决定\n- 第十八块开始\n"
              "来源（未定时）：second 50.Block 18\n来源（03:00）：Block 18 starts\n\n"
              "待办\n\n转写原文\n"
              "We open at second 0.\nWe close at second 50.\nBlock 18 starts here.");
    // A summary asked for now is sent the joins as line breaks.
    const auto seen = SummarySources::preview(*library, recording.id, post, {});
    EXPECT_EQ(SummarySources::manifest(*library, seen, std::nullopt, {}).units.at(0).text,
              "We open at second 0.\nWe close at second 50.\nBlock 18 starts here.");
}

} // namespace
} // namespace orvane::test
