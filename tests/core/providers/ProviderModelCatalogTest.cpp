/*
 * Checks both halves of listing a provider's models: building the request for a page, and decoding
 * the reply into models plus the cursor for the next page. That cursor is passed back to request,
 * so the two halves must agree on its meaning for each vendor. Addresses and keys are checked
 * before a request exists.
 */
#include "core/providers/ProviderModelCatalog.h"

#include "base/JsonFields.h"
#include "core/summary/SummaryError.h"
#include "support/base/Testing.h"
#include "support/core/TestProviders.h"

namespace orvane::test {
namespace {

using enum ProviderPurpose;
using Models = std::vector<ModelItemPreset>;

// The path /x plays no part: the model list is requested from /v1/models on this host.
const auto anthropic = compatibleFields(summary, "https://api.anthropic.com/x");

TEST(ProviderModelCatalog, AsksEachVendorInItsOwnWay) {
    const std::tuple<ProviderFields, const char*, const char*> cases[] = {
        {compatibleFields(summary, "https://a.example/v1/chat/completions/"), "https://a.example/v1/models",
         "Authorization"},
        {compatibleFields(summary, "https://a.example"), "https://a.example/models", "Authorization"},
        {anthropic, "https://api.anthropic.com/v1/models?after_id=2%26%2B", "anthropic-version"},
        {geminiFields(), "https://gemini.example/v1beta/models?pageToken=2%26%2B", "x-goog-api-key"},
        {ProviderFields(realtime),
         "https://dashscope.aliyuncs.com/api/v1/models?capabilities=Realtime-ASR&page_size=50&page_no=2%26%2B",
         "Authorization"}};
    for (const auto& [fields, url, header] : cases) {
        // The cursor 2&+ must arrive as 2%26%2B, or it would split the query. The plain compatible
        // form has no paging and leaves it out.
        const auto request = ProviderModelCatalog(fields).request("key", "2&+");
        EXPECT_EQ(request.url, url);
        EXPECT_TRUE(request.headers.contains(header)) << url;
    }
    EXPECT_ERROR(SummaryError::unauthorized, ProviderModelCatalog(anthropic).request("", {}));
    // A line break in the key would end the header early, so it is refused like an empty key.
    EXPECT_ERROR(SummaryError::unauthorized, ProviderModelCatalog(anthropic).request("a\r\nb", {}));
    EXPECT_ERROR(SummaryError::invalidDestination, ProviderModelCatalog(compatibleFields(summary, "http://a.example")));
}

TEST(ProviderModelCatalog, ReadsEachFormat) {
    // A name with a control character falls back to the id, and entries without a usable id are
    // skipped. Anthropic's next cursor is the last id, while an empty Gemini token means the end.
    // For page numbers, 2 × 50 = 100 is below 101, so page 3 follows; with a total of 100 nothing
    // does.
    const std::tuple<ProviderFields, const char*, Models, std::optional<std::string>> cases[] = {
        {compatibleFields(summary),
         R"({"data":[{"id":"a","name":"bell\u0007"},{"id":"b c"},{},{"model":"d","name":"D"}]})",
         {{"a", "a"}, {"d", "D"}},
         std::nullopt},
        {anthropic, R"({"data":[{"id":"a","display_name":"A"}],"has_more":true})", {{"a", "A"}}, "a"},
        {geminiFields(),
         R"({"models":[{"name":"models/a","supportedGenerationMethods":["generateContent"]},{"name":"models/b"}],"nextPageToken":""})",
         {{"a", "models/a"}},
         std::nullopt},
        {ProviderFields(summary), R"({"output":{"models":[],"total":101,"page_no":2,"page_size":50}})", {}, "3"},
        {ProviderFields(summary),
         R"({"output":{"models":[],"total":100,"page_no":2,"page_size":50}})",
         {},
         std::nullopt}};
    for (const auto& [fields, body, models, next] : cases) {
        const auto page = ProviderModelCatalog(fields).decode(body);
        EXPECT_EQ(page.models, models) << body;
        EXPECT_EQ(page.next, next) << body;
    }
    EXPECT_ERROR(SummaryError::invalidResponse, ProviderModelCatalog(anthropic).decode(R"({"has_more":true})"));
    // An entry lacking an id is skipped, but an id of the wrong type fails the whole page.
    EXPECT_ERROR(JsonError::wrongType, ProviderModelCatalog(anthropic).decode(R"({"data":[{"id":1}]})"));
}

} // namespace
} // namespace orvane::test
