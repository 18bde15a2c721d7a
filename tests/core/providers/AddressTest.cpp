/*
 * Pins how a typed address becomes one canonical spelling, which spellings are refused, and what
 * request address each provider route finally uses. Normalising and refusing come first, because
 * the later checks for plain HTTP, hosted origins and endpoints work on the same kind of address
 * text. Failure takes three forms here: canonical and ManagedEndpoint throw, origin and service
 * return nothing, and allowsHTTPService answers false.
 */
#include "core/hosted/ManagedEndpoint.h"
#include "core/post/PostTranscriptionError.h"
#include "core/providers/ProviderEndpoints.h"
#include "support/base/Testing.h"
#include "support/core/TestProviders.h"

namespace orvane::test {
namespace {

using enum ProviderPurpose;

// The caller names the schemes it accepts. With this list ftp is refused, though the rest of that
// address is well formed.
std::string canonical(std::string_view address) {
    return ProviderDestination::canonical(address, {"https", "http", "wss"});
}

TEST(Address, HasOneSpelling) {
    // Outer whitespace goes, scheme and host become lower case, and the default port is dropped
    // for https (443) and http (80). The path keeps its case, escapes and final slash. For wss,
    // port 443 stays, so the spelling with it and the one without it remain different text.
    for (const auto& [typed, expected] :
         {std::pair{" HTTPS://Api.Example:443/V1/%7e/\n", "https://api.example/V1/%7e/"},
          {"http://127.0.0.1:80", "http://127.0.0.1"},
          {"https://a-b.example:65535/a:b@c", "https://a-b.example:65535/a:b@c"},
          {"wss://a.example:443/", "wss://a.example:443/"}})
        EXPECT_EQ(canonical(typed), expected);
    EXPECT_EQ(ProviderDestination::origin("WSS://A.example:8443/x/y"), "wss://a.example:8443");
}

TEST(Address, NothingIsRepaired) {
    // The refused forms include an empty query or fragment mark, user information, port 0 or
    // 65536, a trailing dot and an incomplete escape. A 64-letter label is one over the DNS limit
    // of 63. The last entry would be valid once its 2048 spaces were trimmed, so its refusal shows
    // that length counts before trimming.
    const std::string refused[] = {"",
                                   "a.example",
                                   "ftp://a.example",
                                   "https:/a.example",
                                   "https://",
                                   "https:///v1",
                                   "https://a.example?",
                                   "https://a.example/#",
                                   "https://@a.example",
                                   "https://a.example\\@b.example",
                                   "https://a.example:0",
                                   "https://a.example:65536",
                                   "https://a.example:",
                                   "https://a.example:+1",
                                   "https://a.example.",
                                   "https://-a.example",
                                   "https://a_b.example",
                                   "https://例.example",
                                   "https://%61.example",
                                   "https://[::1]",
                                   "https://a.example/a b",
                                   "https://a.example/\r\nHost:b",
                                   "https://a.example/%4",
                                   "https://" + std::string(64, 'a') + ".example",
                                   "https://a.example" + std::string(2048, ' ')};
    for (const auto& address : refused) {
        SCOPED_TRACE(address);
        EXPECT_ERROR(ProviderConfigurationError::invalidDestination, canonical(address));
        // The same input that makes canonical throw gives an empty result here, so callers of
        // origin must test for it.
        EXPECT_EQ(ProviderDestination::origin(address), std::nullopt);
    }
}

TEST(Address, PlainHttpStaysOnThisComputer) {
    // A query is accepted by this check, while canonical refuses even a bare question mark.
    for (const char* address : {"https://a.example/x?y=1", "http://LOCALHOST:11434/v1", "http://127.0.0.1"})
        EXPECT_TRUE(ProviderDestination::allowsHTTPService(address)) << address;
    for (const char* address : {"http://a.example", "http://127.0.0.2", "http://localhost.example", "wss://localhost",
                                "http://localhost:1@a.example", "https://user@a.example"})
        EXPECT_FALSE(ProviderDestination::allowsHTTPService(address)) << address;

    // A hosted endpoint is an https origin alone. A lone slash is dropped, but a path such as /v1
    // is an error.
    EXPECT_EQ(ManagedEndpoint("HTTPS://hosted.example:443/").origin(), "https://hosted.example");
    EXPECT_ERROR(PostTranscriptionError::invalidDestination, ManagedEndpoint("http://hosted.example"));
    EXPECT_ERROR(PostTranscriptionError::invalidDestination, ManagedEndpoint("https://hosted.example/v1"));
}

TEST(Address, EachRouteHasItsEndpoint) {
    // Two broken routes: a compatible summary without its request profile, and a realtime socket
    // address with an extra path. Neither may yield an endpoint.
    auto strict = compatibleFields(summary);
    strict.summaryProfile.reset();
    auto strayPath = ProviderFields(realtime);
    strayPath.websocket += "/more";
    // A compatible base gets the route's suffix unless it already ends in it, so
    // /v1/audio/transcriptions/ only loses its slash. A Gemini base keeps a lower-case version
    // such as v2beta3. V1 is not taken as a version, so v1beta is added after it. Encoded dot
    // segments and a suffix in mid-path give no endpoint; "none" stands for the empty result.
    const std::pair<ProviderFields, const char*> cases[] = {
        {ProviderFields(transcription),
         "https://dashscope.aliyuncs.com/api/v1/services/aigc/multimodal-generation/generation"},
        {ProviderFields(realtime), "wss://dashscope.aliyuncs.com/api-ws/v1/inference"},
        {ProviderFields(summary), "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions"},
        {compatibleFields(transcription, "https://a.example"), "https://a.example/audio/transcriptions"},
        {compatibleFields(transcription, "https://a.example/v1/audio/transcriptions/"),
         "https://a.example/v1/audio/transcriptions"},
        {compatibleFields(summary, "http://localhost:1/v1/"), "http://localhost:1/v1/chat/completions"},
        {geminiFields("https://a.example/"), "https://a.example/v1beta/models/test-model:generateContent"},
        {geminiFields("https://a.example/v2beta3"), "https://a.example/v2beta3/models/test-model:generateContent"},
        {geminiFields("https://a.example/V1"), "https://a.example/V1/v1beta/models/test-model:generateContent"},
        {geminiFields("https://a.example/v1beta/openai"), "none"},
        {geminiFields("https://a.example/%2e%2E/v1"), "none"},
        {compatibleFields(summary, "https://a.example/chat/completions/x"), "none"},
        {compatibleFields(summary, "http://a.example/v1"), "none"},
        {strict, "none"},
        {strayPath, "none"}};
    for (const auto& [fields, expected] : cases)
        EXPECT_EQ(endpoints::service(fields).value_or("none"), expected) << fields.http;
}

} // namespace
} // namespace orvane::test
