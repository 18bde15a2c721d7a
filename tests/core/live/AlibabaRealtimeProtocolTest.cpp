/*
 * Checks both directions of the realtime speech protocol: the handshake and control messages that
 * are sent, and the events decoded from what arrives. The helpers build replies as raw JSON text,
 * so that a test can put in wrong types and numbers that a typed builder would not write. All
 * replies from the helpers carry the task of the shared origin, which decode compares before it
 * looks at the event.
 */
#include "core/live/AlibabaRealtimeProtocol.h"

#include "base/Json.h"
#include "support/base/Testing.h"

namespace orvane {
namespace {

using namespace AlibabaRealtimeProtocol;
using enum RealtimeError;
using testing::ElementsAre;
using testing::Pair;

// The task ID is parsed from upper-case text while the replies spell it in lower case, so a match
// depends on the UUID's value and not its spelling.
const RealtimeOrigin origin{Uuid::random(), Uuid::random(), *Uuid::parse("0A1B2C3D-0000-4000-8000-00000000000F"),
                            Uuid::random(), 3};

// Doubled braces are literal ones to fmt. Since moreHeader follows the event directly, it has to
// bring its own leading comma.
std::string message(std::string_view event, std::string_view moreHeader = "", std::string_view payload = "{}") {
    return fmt::format(
        R"({{"header":{{"task_id":"0a1b2c3d-0000-4000-8000-00000000000f","event":"{}"{}}},"payload":{}}})", event,
        moreHeader, payload);
}

std::string result(std::string_view members) {
    return message("result-generated", "", fmt::format(R"({{"output":{{"sentence":{{{}}}}}}})", members));
}

std::string failed(std::string_view code) {
    return message("task-failed", fmt::format(R"(,"error_code":"{}")", code));
}

TEST(AlibabaRealtimeProtocolTest, BuildsTheHandshakeAndTheControlMessages) {
    ProviderFields fields(ProviderPurpose::realtime);
    fields.realtimeModel = "family/model";
    EXPECT_THAT(handshake(fields, "sk-1").url, testing::MatchesRegex("wss://[^/]+/api-ws/v1/inference"));
    EXPECT_THAT(handshake(fields, "sk-1").headers, ElementsAre(Pair("Authorization", "Bearer sk-1")));
    // The key ends up in a header value, so an empty one, or one with a space or a line break, is
    // refused before any header is built.
    for (const auto* secret : {"", "sk 1", "sk-1\n"})
        EXPECT_ERROR(invalidInput, handshake(fields, secret));

    // The messages are compared as whole strings, which also fixes the order of their keys:
    // alphabetical at each level.
    const std::string header = R"("streaming":"duplex","task_id":"0A1B2C3D-0000-4000-8000-00000000000F"})";
    EXPECT_EQ(startTask(fields, origin.taskID),
              R"({"header":{"action":"run-task",)" + header +
                  R"(,"payload":{"function":"recognition","input":{},"model":"family/model","parameters":)"
                  R"({"format":"pcm","heartbeat":true,"sample_rate":16000},"task":"asr","task_group":"audio"}})");
    EXPECT_EQ(finishTask(origin.taskID),
              R"({"header":{"action":"finish-task",)" + header + R"(,"payload":{"input":{}}})");

    fields.setAlibabaSpeech(fields.region, "ws-1");
    // Without a workspace the header was absent, as the exact match on one header above shows.
    EXPECT_EQ(handshake(fields, "sk-1").headers.at("X-DashScope-WorkSpace"), "ws-1");
    EXPECT_ERROR(invalidDestination, startTask(ProviderFields(ProviderPurpose::summary), origin.taskID));
}

TEST(AlibabaRealtimeProtocolTest, DecodesEachEvent) {
    // What a partial becomes when its times cannot be used: both are dropped, even if one was
    // fine, and the text keeps its leading space.
    const RealtimeSentence untimed(2, " 你好", false, {}, {}, origin);
    const std::string partial = R"("sentence_id":2,"text":" 你好","sentence_end":false)";
    const std::vector<std::pair<std::string, RealtimeEvent>> cases{
        {message("task-started"), RealtimeSignal::started},
        {message("task-finished"), RealtimeSignal::finished},
        {result(R"("sentence_id":0,"heartbeat":true)"), RealtimeSignal::heartbeat},
        {result(
             R"("sentence_id":1,"heartbeat":false,"text":"好","sentence_end":true,"begin_time":120,"end_time":980.5)"),
         RealtimeSentence(1, "好", true, 120, 980.5, origin)},
        {result(partial + R"(,"begin_time":120,"end_time":null)"), untimed},
        {result(partial + R"(,"begin_time":-5,"end_time":9)"), untimed},
        {message("result-generated", "", R"({"output":{"output":{"sentence":{)" + partial + "}}}}"), untimed},
        {failed("InvalidApiKey"), unauthorized},
        {failed("AccessDenied"), forbidden},
        {failed("Throttling"), rateLimited},
        {failed("RequestTimeOut"), timedOut},
        {message("task-failed"), providerFailed},
    };
    for (const auto& [text, event] : cases)
        EXPECT_TRUE(decode(text, origin) == event) << text;
}

TEST(AlibabaRealtimeProtocolTest, RefusesWhatBreaksTheProtocol) {
    // The cases include flags given as 1 in place of true, a heartbeat whose sentence is not 0, an
    // ID written 2.0, and 9223372036854775808, which is one more than a signed 64-bit integer
    // holds.
    for (const auto& text :
         {std::string("[]"), std::string(R"({"header":{"task_id":"x","event":"task-started"}})"),
          message("Task-Started"), message("result-generated"), failed(std::string(129, 'x')),
          result(R"("heartbeat":true)"), result(R"("sentence_id":3,"heartbeat":true)"),
          result(R"("sentence_id":0,"heartbeat":1)"), result(R"("sentence_id":2.0,"text":"a","sentence_end":true)"),
          result(R"("sentence_id":-1,"text":"a","sentence_end":true)"),
          result(R"("sentence_id":9223372036854775808,"text":"a","sentence_end":true)"),
          result(R"("sentence_id":2,"text":"a","sentence_end":1)")})
        EXPECT_ERROR(invalidResponse, decode(text, origin)) << text;

    // The event is unknown too, but the foreign task is reported first.
    EXPECT_ERROR(wrongTask, decode(message("unknown"), RealtimeOrigin()));
    EXPECT_ERROR(JsonError::malformed, decode("{", origin));
    // These bytes are no JSON either, so the error shows that the size is checked before parsing.
    EXPECT_ERROR(messageTooLarge, decode(std::string(maximumMessageBytes + 1, '{'), origin));
}

} // namespace
} // namespace orvane
