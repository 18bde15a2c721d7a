/*
 * Answers chat requests with canned content whose shape follows the user message, so that a
 * summary can run from extraction to merging without a model. answer wraps what contentFor picks
 * in a completion with fixed token counts, and intercept swaps in another handler for one request.
 * transcribeInUnits supplies transcripts long enough to need several requests.
 */
#include "support/app/LanguageService.h"

#include "base/Json.h"
#include "base/Text.h"
#include "support/app/TestTranscription.h"
#include "support/core/TestProviders.h"
#include "support/local/TestTranscripts.h"

namespace orvane::test {
namespace {

std::string contentFor(const Json& request, const std::string& addition) {
    const auto user = request["messages"][1]["content"].get<std::string>();
    // A transcript alone asks for a title, while one that comes with a question falls through to
    // the plain reply below.
    if (user.starts_with(R"({"transcript":")") && !user.contains(R"("question")"))
        return writeJson({{"title", LanguageService::title}});
    if (!user.starts_with("[{"))
        return LanguageService::reply;

    const auto inputs = parseJson(user);
    Json item{{"kind", "decision"}, {"text", "周六举行读书会"}, {"owner", nullptr}, {"date", nullptr}};
    for (const auto& input : inputs) {
        const auto whole = input["text"].get<std::string>();
        // Inputs that have a kind are facts from earlier answers and are cited by id. The others
        // are pieces of transcript and are quoted by at most their first 15 bytes, which is room
        // for five Chinese characters of three bytes each. An addition makes the quote differ from
        // the text.
        if (input.contains("kind"))
            item["facts"].push_back(input["id"]);
        else
            item["references"].push_back(
                {{"id", input["id"]}, {"quote", std::string(text::prefixWithinBytes(whole, 15)) + addition}});
    }
    return writeJson({{"items", Json::array({item})}});
}

} // namespace

void LanguageService::answer(Peer& peer, const std::string& addition) {
    const Json message{{"role", "assistant"}, {"content", contentFor(parseJson(peer.request().body), addition)}};
    const Json choice{{"finish_reason", "stop"}, {"message", message}};
    peer.respond(200, writeJson({{"choices", Json::array({choice})},
                                 {"usage", {{"prompt_tokens", 9}, {"completion_tokens", 9}, {"total_tokens", 18}}}}));
}

void LanguageService::intercept(std::size_t number, LoopbackServer::Handler handler) {
    server.setHandler([this, number, handler](Peer& peer) { count() == number ? handler(peer) : answer(peer); });
}

void configureLanguageModel(TestApp& app, const std::string& key) {
    configureTranscription(app, compatibleFields(ProviderPurpose::summary), key);
}

void transcribeInUnits(TestApp& app, const Uuid& recordingID, int units) {
    std::string text;
    // Lengths are in bytes, and the current length numbers each sentence, so no two are alike. For
    // one unit the sentences are numbered 0, 40 and 81, and the loop ends at 122 bytes, past the
    // 100 it needs.
    while (std::ssize(text) < (units - 1) * SummaryManifest::maximumUnitBytes + 100)
        text += fmt::format("第{}项：读书会决定周六举行。", text.size());
    publishTranscript(*app->session.library(), recordingID, {{text, 0, 0.1}});
    app.run(app->browser.refresh());
}

} // namespace orvane::test
