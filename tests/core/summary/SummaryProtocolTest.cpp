#include "core/summary/SummaryProtocol.h"

#include "base/Json.h"
#include "base/Sha256.h"
#include "base/Task.h"
#include "base/Text.h"
#include "core/summary/SummaryExport.h"
#include "core/summary/TitleGenerationProtocol.h"
#include "core/summary/TranscriptQuestion.h"
#include "support/base/Testing.h"

namespace orvane::test {
namespace {

using enum SummaryError;
using testing::ElementsAre;

std::string repeated(std::string_view piece, std::size_t count) {
    return text::join(std::vector(count, piece), "");
}

SummaryManifest manifestOf(std::vector<SummarySourcePart> parts, std::optional<SummaryScope> scope = {}) {
    return SummaryManifest::make({Uuid(), SummarySourceKind::post, "v1", "audio", std::move(parts), scope});
}

SummaryManifest meeting() {
    return manifestOf(
        {{"chunk", "决定周六举行。小林准备书单。café", {{"决定周六举行。", 61, 63}, {"小林准备书单。", 63, 65}}}});
}

ProviderFields compatible() {
    ProviderFields fields(ProviderPurpose::summary);
    fields.http = "https://api.example.com/v1";
    fields.websocket = fields.region = fields.workspace = "";
    fields.summaryProfile = SummaryRequestProfile::compatibleMaxTokens;
    return fields;
}

Json reply(const std::string& content) {
    const Json choice{{"finish_reason", "stop"}, {"message", {{"role", "assistant"}, {"content", content}}}};
    return {{"choices", Json::array({choice})},
            {"usage", {{"prompt_tokens", 5}, {"completion_tokens", 5}, {"total_tokens", 10}}}};
}

Json todo(const SummaryManifest& manifest) {
    const Json reference{{"id", manifest.units[0].id}, {"quote", "准备书单"}};
    return {{"kind", "todo"},
            {"text", "备*书单"},
            {"owner", "小林"},
            {"date", nullptr},
            {"references", Json::array({reference})}};
}

std::vector<SummaryFact> decodeItem(const Json& item, const SummaryStage& stage, const SummaryManifest& manifest,
                                    const SummaryStageFacts& prior = {}) {
    return SummaryProtocol::decode(writeJson(reply(writeJson({{"items", Json::array({item})}}))), stage, manifest,
                                   prior, 4096);
}

TEST(SummaryManifest, CutsBetweenScalarsAndMapsEachStretchBack) {
    const auto manifest = manifestOf(
        {{"a", "略过" + std::string(8191, 'x')}, {"b", "你好。再见。", {{"你好。", 1, 2}, {"再见。", 2, 2}}, 100}},
        SummaryScope{6, 8215});
    manifest.validate();
    ASSERT_EQ(manifest.units.size(), 2u);
    EXPECT_THAT(manifest.units[0].locations, ElementsAre(SummaryLocation{"a", 6, 8197, 0, 8191}));
    EXPECT_THAT(manifest.units[1].locations, ElementsAre(SummaryLocation{"b", 100, 118, 0, 18}));
    EXPECT_EQ(manifest.units[1].seekOf("好")->start, 1);
    EXPECT_EQ(manifest.units[1].seekOf("再见"), std::nullopt) << "a sentence of no length is untimed";
    EXPECT_EQ(decodeJson<SummaryManifest>(encodeJson(manifest)), manifest);

    auto altered = manifest;
    altered.units[1].seek[0].start = 0;
    EXPECT_ERROR(invalidSource, altered.validate());
}

TEST(SummaryManifest, AsksForARangeOrRefusesABadOne) {
    EXPECT_EQ(manifestOf({{"a", std::string(98'304, 'x')}}).units.size(), 12u);
    EXPECT_ERROR(scopeRequired, manifestOf({{"a", repeated("字", 32'768)}}));
    EXPECT_ERROR(invalidSource, manifestOf({{"a", "你好"}}, SummaryScope{1, 6}));
    EXPECT_ERROR(invalidSource, manifestOf({{"a", " \n"}}));
    EXPECT_EQ((SummaryTextRange{2, 3}.utf8Scope("a😀b")), (SummaryScope{1, 6}));
    EXPECT_ERROR(invalidScope, SummaryTextRange{2, 4}.utf8Scope("a😀b"));
}

TEST(SummaryManifest, TwoUnitsMayNotShareAnID) {
    auto manifest = manifestOf({{"a", "x|5|y"}});
    const SummaryUnit& first = manifest.units.at(0);
    // Hashed as the same line as the first unit.
    manifest.units.push_back({first.id, first.origin + "|0|x", "y"});
    manifest.fingerprint = sha256Hex(encodeJson(manifest.units, Slashes::escaped));
    EXPECT_ERROR(invalidSource, manifest.validate());
}

TEST(SummaryManifest, AQuoteIsPlacedOnlyWhereItIsUnique) {
    EXPECT_EQ(uniqueExcerptRange("é", "e\u0300 é"), (ByteRange{4, 6}));
    EXPECT_FALSE(uniqueExcerptRange("é", "e\u0301 é"));
    EXPECT_FALSE(uniqueExcerptRange("aa", "aaa"));
    EXPECT_TRUE(occursMoreThanOnce("é", "e\u0301 é"));
    EXPECT_TRUE(occursMoreThanOnce("aa", "aaa"));
    EXPECT_FALSE(occursMoreThanOnce("é", "e\u0300 é"));
    EXPECT_FALSE(occursMoreThanOnce("", "aaa"));
}

TEST(SummaryProtocol, PlansMergesOfFourAndSendsThePromptOfTheJobsVersion) {
    const auto manifest = manifestOf({{"a", std::string(5 * 8192 + 1, 'x')}});
    const auto plan = SummaryProtocol::graph(manifest);
    ASSERT_EQ(plan.size(), 9u);
    EXPECT_EQ(plan[7], (SummaryStage{"merge-1-1", SummaryStageKind::merge, {"map-4", "map-5"}}));
    EXPECT_EQ(plan[8], (SummaryStage{"merge-2-0", SummaryStageKind::merge, {"merge-1-0", "merge-1-1"}}));

    const SummaryStageFacts prior{{"map-4", {{"f", SummaryItemKind::todo, "a/b"}}}, {"map-5", {}}};
    const auto message = [&](const SummaryStage& stage, std::string_view version, int index) {
        const auto body = parseJson(SummaryProtocol::request(compatible(), stage, manifest, prior, "k", version).body);
        return body["messages"][index]["content"].get<std::string>();
    };
    EXPECT_EQ(message(plan[0], "meeting-text-v2", 0).size(), 1729u);
    EXPECT_EQ(message(plan[7], "meeting-text-v2", 0).size(), 1846u);
    EXPECT_EQ(message(plan[7], "meeting-text-v1", 0).size(), 899u);
    EXPECT_EQ(message(plan[7], "meeting-text-v2", 1), R"([{"id":"f","kind":"todo","text":"a\/b"}])");
    EXPECT_ERROR(invalidSource, message(plan[6], "meeting-text-v2", 0));
    EXPECT_ERROR(unavailable, message(plan[0], "v3", 0));
    EXPECT_ERROR(invalidSource, SummaryProtocol::request(compatible(), plan[0], manifest, {}, "key\n"));

    const auto strict =
        parseJson(SummaryProtocol::request(ProviderFields(ProviderPurpose::summary), plan[0], manifest, {}, "k").body);
    EXPECT_EQ(strict["response_format"]["json_schema"]["name"], "meeting_notes");
    EXPECT_EQ(strict["max_completion_tokens"], 4096);
}

TEST(SummaryProtocol, RefusesAnAnswerThatTheSourceDoesNotBearOut) {
    const auto manifest = meeting();
    const auto stage = SummaryProtocol::graph(manifest).front();
    const auto changed = [&](const char* path, const Json& value) {
        auto item = todo(manifest);
        item[Json::json_pointer(path)] = value;
        return decodeItem(item, stage, manifest);
    };
    EXPECT_EQ(changed("/references/0/quote", "cafe\u0301").at(0).owner, "小林");
    for (const auto& [path, value] : std::vector<std::pair<const char*, Json>>{{"/references/0/quote", "准备书目"},
                                                                               {"/references/0/id", "other"},
                                                                               {"/references", Json::array()},
                                                                               {"/owner", "小王"},
                                                                               {"/date", 7},
                                                                               {"/kind", "risk"},
                                                                               {"/text", "a\x01"},
                                                                               {"/link", "x"}})
        EXPECT_ERROR(invalidResponse, changed(path, value)) << path;

    const auto withEnvelope = [&](const char* path, const Json& value) {
        auto envelope = reply(writeJson({{"items", Json::array({todo(manifest)})}}));
        envelope[Json::json_pointer(path)] = value;
        return SummaryProtocol::decode(writeJson(envelope), stage, manifest, {}, 300);
    };
    EXPECT_ERROR(outputTruncated, withEnvelope("/choices/0/finish_reason", "length"));
    EXPECT_ERROR(invalidResponse, withEnvelope("/choices/0/message/tool_calls", nullptr));
    EXPECT_ERROR(invalidResponse, withEnvelope("/usage/completion_tokens", "5"));
    EXPECT_ERROR(invalidResponse, withEnvelope("/choices/0/message/content", "```json\n{}\n```"));
    EXPECT_ERROR(refused, withEnvelope("/choices/0/message/refusal", "I can't help with that."));
    EXPECT_ERROR(refused, withEnvelope("/choices/0/finish_reason", "content_filter"));
}

// Models often wrap the object they were asked for; what is inside is held to the same checks.
TEST(SummaryProtocol, TakesTheOneObjectOutOfAWrappedAnswer) {
    const auto manifest = meeting();
    const auto stage = SummaryProtocol::graph(manifest).front();
    const auto decodeContent = [&](const std::string& content) {
        return SummaryProtocol::decode(writeJson(reply(content)), stage, manifest, {}, 4096);
    };
    const auto answer = writeJson({{"items", Json::array({todo(manifest)})}});
    for (const auto& wrapped : {"```json\n" + answer + "\n```", "<think>用户要 {JSON}。\n</think>\n\n" + answer,
                                "以下是结果：\n" + answer, " " + answer + "\n"})
        EXPECT_EQ(decodeContent(wrapped).at(0).owner, "小林") << wrapped;

    auto wrongQuote = todo(manifest);
    wrongQuote["references"][0]["quote"] = "准备书目";
    EXPECT_ERROR(invalidResponse,
                 decodeContent("```json\n" + writeJson({{"items", Json::array({wrongQuote})}}) + "\n```"));
    for (const auto& prose : {std::string("抱歉，我无法完成这个请求。"), "<think>" + answer,
                              std::string("```json\n{\"items\": [\n```"), answer + "\n" + answer})
        EXPECT_ERROR(notInForm, decodeContent(prose)) << prose;
}

TEST(SummaryProtocol, AStageMayFindNothingUnlessItHasFactsToMergeButNoSummaryIsKeptEmpty) {
    const auto nothing = [](const SummaryStage& stage, const SummaryManifest& manifest,
                            const SummaryStageFacts& prior = {}) {
        return SummaryProtocol::decode(writeJson(reply(R"({"items":[]})")), stage, manifest, prior, 4096);
    };
    // Four full units and a tail that says nothing.
    const auto manifest = manifestOf({{"a", std::string(4 * 8192, 'x') + "谢谢。"}});
    const auto plan = SummaryProtocol::graph(manifest);
    ASSERT_EQ(plan.size(), 8u);
    const Json item{{"kind", "overview"},
                    {"text", "x"},
                    {"owner", nullptr},
                    {"date", nullptr},
                    {"references", {{{"id", manifest.units[0].id}, {"quote", "xx"}}}}};
    SummaryStageFacts prior{{"map-0", decodeItem(item, plan[0], manifest)}};
    for (std::size_t index = 1; index < 5; ++index) {
        prior[plan[index].id] = nothing(plan[index], manifest);
        EXPECT_THAT(prior[plan[index].id], testing::IsEmpty());
    }
    SummaryProtocol::validateStage({}, plan[4], manifest, prior);

    auto merged = item;
    merged.erase("references");
    merged["facts"] = Json::array({prior["map-0"][0].id});
    EXPECT_EQ(decodeItem(merged, plan[5], manifest, prior).at(0).references, prior["map-0"][0].references);
    EXPECT_ERROR(invalidResponse, nothing(plan[5], manifest, prior));
    EXPECT_FALSE(SummaryProtocol::hasNothingToMerge(plan[5], prior));
    EXPECT_TRUE(SummaryProtocol::hasNothingToMerge(plan[6], prior)) << "a merge of nothing";
    EXPECT_THAT(nothing(plan[6], manifest, prior), testing::IsEmpty());

    // The last stage, whose facts are the summary.
    const SummaryStageFacts mergedFacts{{"merge-1-0", decodeItem(merged, plan[5], manifest, prior)}, {"merge-1-1", {}}};
    EXPECT_FALSE(SummaryProtocol::hasNothingToMerge(plan[7], mergedFacts));
    EXPECT_ERROR(invalidResponse, nothing(plan[7], manifest, mergedFacts));
    EXPECT_TRUE(SummaryProtocol::hasNothingToMerge(plan[7], {{"merge-1-0", {}}, {"merge-1-1", {}}}));
    const auto only = SummaryProtocol::graph(meeting()).front();
    EXPECT_THAT(nothing(only, meeting()), testing::IsEmpty()) << "a transcript with nothing to summarise";
    EXPECT_ERROR(invalidResponse, SummaryProtocol::validateResult({}, only, meeting(), {}));
    EXPECT_ERROR(invalidResponse, SummaryProtocol::validateResult({}, plan[7], manifest, {}));
}

TEST(SummaryProtocol, AMergedFactInheritsTheQuotesOfItsOwnInputs) {
    const auto manifest = meeting();
    SummaryStageFacts prior;
    for (const auto* id : {"map-0", "map-1", "map-2"})
        prior[id] = decodeItem(todo(manifest), {id, SummaryStageKind::extract, {manifest.units[0].id}}, manifest);
    const auto merged = [&](const char* first, const char* second) {
        auto item = todo(manifest);
        item.erase("references");
        item["facts"] = Json::array({prior[first][0].id, prior[second][0].id});
        return decodeItem(item, {"merge-1-0", SummaryStageKind::merge, {"map-0", "map-1"}}, manifest, prior);
    };
    EXPECT_EQ(merged("map-0", "map-1").at(0).references, prior["map-0"][0].references);
    EXPECT_ERROR(invalidResponse, merged("map-0", "map-0"));
    EXPECT_ERROR(invalidResponse, merged("map-0", "map-2"));
}

TEST(SummaryExport, WritesFactsWithTimedQuotesAndEscapesOutsideText) {
    const auto manifest = meeting();
    const auto facts = decodeItem(todo(manifest), SummaryProtocol::graph(manifest).front(), manifest);
    EXPECT_EQ(
        SummaryExport::render("<b>", manifest, facts, {facts[0].id}, false, true),
        "# \\<b\\>\n纪要\n\n## 概述\n\n## 决定\n\n## 待办\n- [x] 备\\*书单\n负责人：小林\n来源（01:03）：准备书单\n\n"
        "## 转写原文\n决定周六举行。小林准备书单。café");
    EXPECT_EQ(SummaryExport::renderTranscript("#1", {" 甲 ", "\n", "乙"}, false), "#1\n\n转写原文\n甲\n乙");
    EXPECT_ERROR(invalidSource, SummaryExport::renderTranscript("t", {" "}, true));
}

TEST(SummaryExport, PrintsTheSourceAsOneTextWhereverItsUnitsWereCut) {
    // Units are cut by bytes: one inside a word, the other inside a sentence.
    for (const auto& text : {"It " + repeated("have been made amiable himself. ", 300),
                             repeated("读书会决定周六举行，小林准备书单。", 200)}) {
        const auto manifest = manifestOf({{"chunk", text}});
        ASSERT_EQ(manifest.units.size(), 2u);
        EXPECT_EQ(SummaryExport::render("t", manifest, {}, {}, false, false),
                  "t\n纪要\n\n概述\n\n决定\n\n待办\n\n转写原文\n" + text);
    }
}

TEST(TitleGeneration, TakesOnlyOneShortLine) {
    const auto body = parseJson(TitleGenerationProtocol::request(compatible(), "a/b", "k").body);
    EXPECT_EQ(body["max_tokens"], 256);
    EXPECT_EQ(body["messages"][1]["content"], R"({"transcript":"a\/b"})");
    EXPECT_ERROR(invalidSource, TitleGenerationProtocol::request(compatible(), repeated("字", 12'001), "k"));

    const auto decode = [](const Json& answer) {
        return TitleGenerationProtocol::decode(writeJson(reply(writeJson(answer))));
    };
    EXPECT_EQ(decode({{"title", " 周会 "}}), "周会");
    for (const auto& bad : {Json{{"title", "周会\n"}}, Json{{"title", repeated("长", 81)}}, Json{{"title", 7}},
                            Json{{"title", "周会"}, {"more", 1}}})
        EXPECT_ERROR(invalidResponse, decode(bad)) << bad;
    EXPECT_EQ(TitleGenerationProtocol::decode(writeJson(reply("```json\n{\"title\":\"周会\"}\n```"))), "周会");
    EXPECT_ERROR(notInForm, TitleGenerationProtocol::decode(writeJson(reply("周会"))));
}

TEST(TranscriptQuestion, SendsOnlyTheEndOfTheTranscript) {
    const std::vector<TranscriptExcerpt::Line> lines{
        {0, "早先"}, {1, "头" + repeated("甲", 2000)}, {{}, repeated("乙", 10'000)}};
    const auto excerpt = TranscriptExcerpt::of(lines);
    EXPECT_TRUE(excerpt.truncated);
    EXPECT_THAT(excerpt.lines, ElementsAre(TranscriptExcerpt::Line{1, repeated("甲", 2000)}, lines[2]));
    EXPECT_FALSE(TranscriptExcerpt::of(std::vector(80, lines[0])).truncated);
    EXPECT_EQ(TranscriptExcerpt::of(std::vector(81, lines[0])).lines.size(), 80u);

    const auto request = TranscriptQuestion::request(compatible(), excerpt, " 谁？/ ", "k");
    EXPECT_FALSE(request.body.contains("早先"));
    EXPECT_THAT(parseJson(request.body)["messages"][1]["content"].get<std::string>(),
                testing::StartsWith(R"({"question":"谁？\/","excerpt":[{"startSeconds":1,"text":"甲甲)"));
    EXPECT_EQ(parseJson(request.body)["max_tokens"], 1536);
    EXPECT_ERROR(invalidSource, TranscriptQuestion::request(compatible(), excerpt, " ", "k"));
    // Characters as the user sees them, not bytes or scalars.
    for (const auto& [piece, count, sent] : {std::tuple{"问", 600, true},
                                             {"问", 601, false},
                                             {"e\u0301", 600, true},
                                             {"👍🏽", 600, true},
                                             {"a", 601, false}})
        EXPECT_EQ(outcomeOf([&] {
                      TranscriptQuestion::request(compatible(), excerpt, repeated(piece, count), "k");
                  }).has_value(),
                  sent)
            << piece << count;
    EXPECT_EQ(TranscriptQuestion::decode(writeJson(reply("\n<b>小林</b> "))), "<b>小林</b>");
    // The model's reasoning is not part of the answer.
    EXPECT_EQ(TranscriptQuestion::decode(writeJson(reply("<think>问的是谁。</think>\n\n小林 [01:05]"))),
              "小林 [01:05]");
    for (const auto& reasoningOnly : {"<think>问的是谁。", "<think>问的是谁。</think>\n", " \n"})
        EXPECT_ERROR(emptyAnswer, TranscriptQuestion::decode(writeJson(reply(reasoningOnly)))) << reasoningOnly;
    EXPECT_EQ(TranscriptQuestion::decode(writeJson(reply(repeated("答", 12'000)))).size(), 36'000u);
    EXPECT_ERROR(answerTooLong, TranscriptQuestion::decode(writeJson(reply(repeated("答", 12'001)))));
    auto cut = reply("答");
    cut["choices"][0]["finish_reason"] = "length";
    EXPECT_ERROR(outputTruncated, TranscriptQuestion::decode(writeJson(cut)));
}

} // namespace
} // namespace orvane::test
