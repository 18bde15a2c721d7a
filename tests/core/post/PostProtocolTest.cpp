/*
 * Checks how replies from the transcription services become sentences placed in the recording, and
 * how failures map to errors. Times in a reply count from the start of the chunk, so decoding adds
 * the 10 s at which the shared span begins and keeps results within its 30 s end. Text outlives
 * doubtful times: a sentence whose times cannot be used stays without them, and the chunk's
 * coverage tells how far the times can be relied on. Most cases compare the compact line that
 * describe builds.
 */
#include "base/Json.h"
#include "core/hosted/ManagedFailure.h"
#include "core/post/AlibabaPostProtocol.h"
#include "core/post/GeminiPostProtocol.h"
#include "core/post/PostJobSnapshot.h"
#include "core/post/PostTranscriptionError.h"
#include "support/base/Testing.h"
#include "support/core/TestProviders.h"

namespace orvane::test {

namespace {

using enum PostTranscriptionError;

// From 10 s to 30 s.
const PostChunkSpan span{{Uuid::random(), Uuid::random(), Uuid::random(), 1}, 160'000, 320'000};

// Also checks that the store would take it.
std::string describe(const PostChunkText& chunk) {
    std::string line(rawValue(chunk.coverage));
    // A timed sentence reads text@start-end, in seconds of the recording, and an untimed one is
    // its text alone.
    for (const auto& sentence : chunk.sentences) {
        EXPECT_TRUE(span.holds(sentence)) << sentence.text;
        line += " " + sentence.text + (sentence.start ? fmt::format("@{:g}-{:g}", *sentence.start, *sentence.end) : "");
    }
    return line;
}

// The answer is itself JSON carried as a string, hence the second encoding. The part marked as a
// thought comes first and must not reach the transcript.
std::string geminiReply(std::string_view answer, std::string_view finishReason = "STOP") {
    return fmt::format(R"({{"candidates":[{{"finishReason":"{}","content":{{"parts":[)"
                       R"({{"thought":true,"text":"想"}},{{"text":{}}}]}}}}]}})",
                       finishReason, encodeJson(answer));
}

PostChunkText geminiRows(std::string_view rows) {
    return GeminiPostProtocol::decode(geminiReply(fmt::format(R"({{"segments":[{}]}})", rows)), span);
}

TEST(AlibabaPostProtocol, TimesWhisperSegmentsWithinTheChunk) {
    // In the first case "b" starts at 1, before "a" ends at 2, and loses its times, while the
    // blank segment vanishes. In the second, 29.98 is cut to the chunk's 20 s and becomes 30. A
    // start at 20 lies at the very end and leaves no span. Without segments the whole text becomes
    // one sentence over the chunk.
    const std::pair<std::string, std::string> cases[] = {
        {R"([{"text":" a ","start":1.5,"end":2},{"text":" "},{"text":"b","start":1,"end":3}])", "complete a@11.5-12 b"},
        {R"([{"text":"a","start":18,"end":29.98},{"text":"b","start":30,"end":31}])", "complete a@28-30 b"},
        {R"([{"text":"a","start":20,"end":21}])", "untimed a"},
        {R"([{"text":"a","start":-1,"end":1},{"text":"b","start":true,"end":"2"}])", "untimed a b"},
        {"null", "complete ab@10-30"}};
    for (const auto& [segments, expected] : cases)
        EXPECT_EQ(describe(AlibabaPostProtocol::decode(R"({"text":" ab\n","segments":)" + segments + "}", span)),
                  expected);
    EXPECT_EQ(describe(AlibabaPostProtocol::decode(R"({"text":"  "})", span)), "untimed");
}

TEST(AlibabaPostProtocol, TrustsDashScopeTimesOnlyWhereTheyFollowTheText) {
    // The flag is inserted as raw JSON, so a case can pass the number 1, which does not count as
    // true.
    const auto row = [](std::string_view text, int begin, int end, std::string_view ended = "true") {
        return fmt::format(R"({{"text":"{}","begin_time":{},"end_time":{},"sentence_end":{},"speaker_id":2}})", text,
                           begin, end, ended);
    };
    const auto a = row("a", 0, 500);
    // The end at 20001 ms is one past the chunk and is cut to 30 s. A row that starts before the
    // last one ended loses its times and makes the chunk partial. If the rows do not follow the
    // text, as with "ba", no times are kept, and a single row "a" for the text "ab" leaves it
    // partial.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"text":"ab","sentences":[)" + a + "," + row("b", 500, 20'001) + "]}", "complete a@10-10.5 b@10.5-30"},
        {R"({"text":"ab","sentences":[)" + a + "," + row("b", 500, 900, "1") + "]}", "partial a@10-10.5 b"},
        {R"({"text":"ab","sentences":[)" + a + "," + row("b", 400, 900) + "]}", "partial a@10-10.5 b"},
        {R"({"text":"ba","sentences":[)" + a + "," + row("b", 500, 900) + "]}", "untimed a b"},
        {R"({"text":"ab","sentence":)" + a + "}", "partial a@10-10.5"},
        {R"({"output":{"sentence":)" + a + "}}", "complete a@10-10.5"}};
    for (const auto& [output, expected] : cases) {
        const auto chunk = AlibabaPostProtocol::decode(R"({"output":)" + output + "}", span);
        EXPECT_EQ(describe(chunk), expected);
        // The speaker arrives as a number and is kept as text.
        EXPECT_EQ(chunk.sentences.at(0).providerSpeakerID, "2");
    }
}

TEST(AlibabaPostProtocol, RefusesWhatItCannotSendOrRead) {
    for (const auto* body :
         {"[]", "{}", R"({"text":1})", R"({"output":null})", R"({"output":{}})", R"({"output":{"sentences":[{}]}})"})
        EXPECT_ERROR(invalidResponse, AlibabaPostProtocol::decode(body, span)) << body;
    EXPECT_ERROR(JsonError::malformed, AlibabaPostProtocol::decode("<html>", span));

    const auto fields = compatibleFields(ProviderPurpose::transcription);
    // The two letters are the bytes of one 16-bit sample, so the "c" added below leaves half a
    // sample over.
    const auto wav = PCM16WAV::header(1) + "ab";
    // A line break in the key would start a header of its own.
    EXPECT_ERROR(invalidInput, AlibabaPostProtocol::request(fields, wav, "key\r\nX-Injected: 1"));
    EXPECT_ERROR(invalidInput, AlibabaPostProtocol::request(fields, wav + "c", "key"));
    EXPECT_ERROR(invalidDestination, AlibabaPostProtocol::request(geminiFields(), wav, "key"));
}

TEST(GeminiPostProtocol, KeepsRowsInOrderAndInsideTheChunk) {
    // Row "b" starts at 12 s, before "a" ends at 12.5, and has its start moved up to that end. Row
    // "c" would end at 12.4, before "b" does, so nothing of it is left and it keeps only its text.
    const auto chunk = geminiRows(R"({"text":"a","startMs":1000,"endMs":2500},{"text":"b","startMs":2000,"endMs":3000},
        {"text":"c","startMs":2000,"endMs":2400},{"text":" "},{"text":"d","startMs":19000,"endMs":20050},
        {"text":"e","startMs":19000,"endMs":20050})");
    EXPECT_EQ(describe(chunk), "partial a@11-12.5 b@12.5-13 c d e@29-30");
    EXPECT_EQ(chunk.fullText, "a\nb\nc\nd\ne");
    EXPECT_EQ(chunk.namedSpeakers, true);
    // An empty list of rows is a valid answer without sentences, unlike a list whose rows are all
    // blank, which is refused as an empty response.
    EXPECT_EQ(describe(geminiRows("")), "untimed");
    // A bare array is read like an object with segments, also inside a code fence.
    EXPECT_EQ(describe(GeminiPostProtocol::decode(geminiReply("```JSON\n[{\"text\":\"a\"}]\n```"), span)), "untimed a");
}

TEST(GeminiPostProtocol, ReadsTheWaysAModelSpellsTimesAndSpeakers) {
    // A unit in the value outweighs the one in the name: "startMs":"2s" is 2 s, so 12. A null
    // falls through to the next spelling, but a value of the wrong type, such as a list, does not.
    // "0:2" is refused because seconds after a colon need two digits.
    const std::pair<std::string, std::optional<double>> starts[] = {
        {R"("start":"0:02.5")", 12.5}, {R"("start":"0:00:03")", 13},      {R"("start":"1500 MS")", 11.5},
        {R"("startMs":"2s")", 12},     {R"("start_ms":500)", 10.5},       {R"("startMs":null,"start":3)", 13},
        {R"("start":-1)", {}},         {R"("startMs":[],"start":3)", {}}, {R"("start":"0:2")", {}},
        {R"("start":"nan")", {}}};
    // The end at 9 s lies after all the starts tried, so a missing start is due to its own
    // spelling.
    for (const auto& [time, expected] : starts)
        EXPECT_EQ(geminiRows(R"({"text":"a","endSec":9,)" + time + "}").sentences.at(0).start, expected) << time;

    // Three spellings of speaker 2 come out as one label. A name is trimmed and kept, and what
    // cannot be a name, such as true or text with a tab, becomes the unknown speaker.
    const std::pair<std::string, std::string> labels[] = {
        {R"("SPEAKER_2")", "说话人 2"}, {R"("说话人2")", "说话人 2"}, {"2", "说话人 2"},
        {R"(" Alice ")", "Alice"},      {R"("说话人A")", "说话人A"},  {R"("N/A")", "未知说话人"},
        {"true", "未知说话人"},         {R"("a\tb")", "未知说话人"}};
    for (const auto& [label, expected] : labels)
        EXPECT_EQ(geminiRows(R"({"text":"a","speaker":)" + label + "}").sentences.at(0).providerSpeakerID, expected);
}

TEST(GeminiPostProtocol, TellsItsFailuresApart) {
    const std::string rows = R"([{"text":"a"}])";
    // The finish reason comes before the rows: with MAX_TOKENS they are readable and the reply
    // still counts as truncated. Text that is no JSON is reported as an empty response, not as a
    // parsing error.
    const std::pair<std::string, PostTranscriptionError> replies[] = {
        {geminiReply(rows, "MAX_TOKENS"), truncated},
        {geminiReply(rows, "SAFETY"), blocked},
        {geminiReply(rows, "OTHER"), invalidResponse},
        {R"({"promptFeedback":{"blockReason":"OTHER"}})", blocked},
        {R"({"candidates":[]})", emptyResponse},
        {"<html>", emptyResponse},
        {geminiReply("不是 JSON"), emptyResponse},
        {geminiReply(R"([{"text":" "}])"), emptyResponse},
        {geminiReply(R"([{"speaker":"A"}])"), invalidResponse},
        {geminiReply(R"({"segments":null})"), invalidResponse}};
    for (const auto& [body, error] : replies)
        EXPECT_ERROR(error, GeminiPostProtocol::decode(body, span)) << body;

    // Status 400 is split by its body. The reason for an invalid key wins although the message
    // speaks of size, the size message matches in any case, and an unreadable body leaves
    // invalidInput.
    const std::tuple<int, std::string, PostTranscriptionError> statuses[] = {
        {400, R"({"error":{"message":"too large","details":[{"reason":"API_KEY_INVALID"}]}})", unauthorized},
        {400, R"({"error":{"message":"Size EXCEEDS the limit"}})", audioTooLarge},
        {400, "<html>", invalidInput},
        {404, "", modelUnavailable},
        {504, "", timedOut},
        {500, "", unavailable}};
    for (const auto& [status, body, error] : statuses)
        EXPECT_ERROR(error, GeminiPostProtocol::checkStatus(status, body, true)) << body;
}

TEST(GeminiPostProtocol, ReadsOnlyTheHostedResultOfItsOwnJob) {
    // The job expected is "ours" throughout, so the first argument is the job that the reply
    // claims to belong to.
    const auto result = [](std::string_view job, std::string_view reason) {
        const auto body =
            fmt::format(R"({{"jobId":"{}","finishReason":"{}","segments":[{{"text":"a"}}]}})", job, reason);
        return GeminiPostProtocol::decodeManaged(body, "ours", span);
    };
    EXPECT_EQ(result("ours", "STOP").fullText, "a");
    EXPECT_ERROR(truncated, result("ours", "MAX_TOKENS"));
    EXPECT_ERROR(ManagedFailure::invalidResponse, result("theirs", "STOP"));
    // A missing finish reason cannot show that the answer is whole, and is refused although the
    // rows are readable.
    EXPECT_ERROR(ManagedFailure::invalidResponse, result("ours", ""));
}

TEST(GeminiPostProtocol, ShortensAChunkAtMostThreeTimesAndNotBelowAMinute) {
    using GeminiPostProtocol::reducedFrames;
    // At 16 kHz this halves 30 minutes to 15. Half of 1,500,000 would be 750,000, below the minute
    // of 960,000 frames, so the minute is used. A chunk that is already a minute long cannot
    // shrink, and after three reductions even a longer one is given up.
    EXPECT_EQ(reducedFrames(28'800'000, 0), 14'400'000);
    EXPECT_EQ(reducedFrames(1'500'000, 2), 960'000);
    EXPECT_FALSE(reducedFrames(3'600'000, 3));
    EXPECT_FALSE(reducedFrames(960'000, 0));
}

TEST(PostJobSnapshot, AnExhaustedJobGoesOnOnlyOnceCancelledAndElsewhere) {
    const auto gemini = keyedConfiguration(geminiFields());
    const auto other = keyedConfiguration(geminiFields("https://other.example"));
    PostJobSnapshot job{.configuration = gemini};
    EXPECT_FALSE(job.canRetry(gemini));
    job.status = PostJobStatus::failed;
    EXPECT_TRUE(job.canRetry({}));
    // A limit of 0 marks the job as exhausted. While it is still failed, even another
    // configuration cannot take it up.
    job.geminiFrameLimit = 0;
    EXPECT_FALSE(job.canRetry(other));
    // Once cancelled, the job needs a configuration that differs from its own. Having none is not
    // enough, while another address of the same service or another service will do.
    job = job.cancelledSnapshot();
    EXPECT_FALSE(job.canRetry({}));
    EXPECT_FALSE(job.canRetry(gemini));
    EXPECT_TRUE(job.canRetry(other));
    EXPECT_TRUE(job.canRetry(keyedConfiguration(compatibleFields(ProviderPurpose::transcription))));
}

} // namespace

} // namespace orvane::test
