/*
 * Checks the route from editable provider fields to a stored configuration and on to the job or
 * capability derived from it. Validation first normalises the fields; a credential reference is
 * then tied to their authority and origins, and the configuration accepts the pair only if they
 * still agree. Decoding repeats that check, so editing stored JSON cannot move a key to another
 * address. The last tests cover which recording modes remain usable and the stored form of a
 * credential backend.
 */
#include "base/Json.h"
#include "core/providers/CredentialBackendTarget.h"
#include "core/providers/ModelCapabilities.h"
#include "support/base/Testing.h"
#include "support/core/TestProviders.h"

namespace orvane::test {
namespace {

using enum ProviderPurpose;
using enum ProviderConfigurationError;

TEST(ProviderFields, ValidationNormalises) {
    ProviderFields fields(realtime);
    // The host wins over the region argument: ws9 and cn-beijing are read from the address, and
    // us-east-1 does not survive into the authority.
    fields.setAlibabaSpeech("us-east-1", " https://WS9.cn-beijing.maas.aliyuncs.com/ ");
    fields.realtimeEngine = RealtimeEngineKind::systemSpeech;
    // The system speech engine needs a locale; the refusal test below shows that without one the
    // binding is invalid.
    fields.realtimeLocale = "zh-CN";
    fields.realtimeModel = " live\n";
    const auto valid = fields.validated();
    EXPECT_EQ(valid.authority(), "alibaba|cn-beijing|ws9");
    EXPECT_THAT(valid.destinations(), testing::ElementsAre("https://ws9.cn-beijing.maas.aliyuncs.com",
                                                           "wss://ws9.cn-beijing.maas.aliyuncs.com"));
    EXPECT_EQ(valid.realtimeLocale, "zh_CN");
    EXPECT_EQ(valid.realtimeModel, "live");
    // Validating twice must change nothing, otherwise a stored configuration could differ from
    // itself after being loaded.
    EXPECT_EQ(valid.validated(), valid);
}

TEST(ProviderFields, WhatDoesNotFitIsRefused) {
    // Each row names valid fields, one change that spoils them and the error expected. The errors
    // are kept apart: a mismatch between settings is invalidBinding, an address or region that
    // does not fit is invalidDestination, and an unusable model name is invalidModel.
    const std::tuple<ProviderFields, void (*)(ProviderFields&), ProviderConfigurationError> cases[] = {
        {ProviderFields(realtime), [](auto& f) { f.realtimeEngine = RealtimeEngineKind::systemSpeech; },
         invalidBinding},
        {ProviderFields(realtime), [](auto& f) { f.realtimeLocale = "zh.CN"; }, invalidBinding},
        {ProviderFields(realtime), [](auto& f) { f.xASRModel = XASRModel::offline; }, invalidBinding},
        {ProviderFields(realtime), [](auto& f) { f.websocket = "wss://other.example"; }, invalidDestination},
        {ProviderFields(realtime), [](auto& f) { f.managedOrigin = "https://hosted.example"; }, invalidBinding},
        {ProviderFields(transcription), [](auto& f) { f.region = "us-east-1"; }, invalidDestination},
        {ProviderFields(transcription), [](auto& f) { f.workspace = "a\r\nb"; }, invalidBinding},
        {ProviderFields(transcription), [](auto& f) { f.model = "two words"; }, invalidModel},
        {ProviderFields(transcription), [](auto& f) { f.postAPI = PostAPI::gemini; }, invalidBinding},
        {geminiFields(), [](auto& f) { f.model = "a/../b"; }, invalidModel},
        {ProviderFields(summary), [](auto& f) { f.summaryOutputTokens = 4097; }, invalidBinding},
        {ProviderFields(summary), [](auto& f) { f.localPost = LocalPostModel{"zh_CN", {}}; }, invalidBinding},
        {compatibleFields(summary), [](auto& f) { f.summaryProfile = SummaryRequestProfile::alibabaStrict; },
         invalidDestination}};
    // Taken by value on purpose: the table is const, and spoil needs a copy it can change.
    for (auto [fields, spoil, error] : cases) {
        // Proves the starting point is valid, so the refusal that follows can only come from the
        // one change.
        EXPECT_TRUE(fields.isValid());
        spoil(fields);
        EXPECT_ERROR(error, fields.validated()) << encodeJson(fields);
    }
}

TEST(ProviderConfiguration, AKeyCoversOneAccountAndItsOrigins) {
    ProviderFields fields(transcription);
    auto key = CredentialReference::forFields(Uuid::random(), fields);
    // The purpose is not part of the match: a key made for transcription also serves summaries on
    // the same account and origin.
    EXPECT_TRUE(key.allows(ProviderFields(summary), "https://dashscope.aliyuncs.com/any"));
    // Another port is another origin. The next address only begins with the permitted host name,
    // so comparing prefixes would let it through.
    EXPECT_FALSE(key.allows(fields, "https://dashscope.aliyuncs.com:8443/"));
    EXPECT_FALSE(key.allows(fields, "https://dashscope.aliyuncs.com.example/"));

    // The workspace belongs to the authority, so changing it alone detaches the key even though
    // the address is the same.
    auto otherWorkspace = fields;
    otherWorkspace.workspace = "b";
    EXPECT_ERROR(invalidBinding, ProviderConfiguration(otherWorkspace, 1, key));
    // The key must list the origins of its fields; with one removed, the configuration is refused
    // at construction.
    key.destinations.pop_back();
    EXPECT_ERROR(invalidBinding, ProviderConfiguration(fields, 1, key));
    EXPECT_ERROR(invalidRevision, ProviderConfiguration(fields, -1));
}

TEST(ProviderConfiguration, WhatIsStoredIsCheckedAgain) {
    const auto stored = parseJson(R"({"revision":3,"fields":{"purpose":"transcription","http":"https://a.example/v1",
        "websocket":"","region":"","workspace":"","model":"m","realtimeModel":"","mode":"realtime",
        "localPost":{"locale":"zh_CN","model":"160"}},"credential":{"id":"0E984725-C51C-4BF4-9960-E1C80E27ABA0",
        "authority":"openai-compatible|https://a.example|","destinations":["https://a.example"]}})");
    // The stored text has no realtimeEngine, as it must stay readable without one. Decoding fills
    // in alibaba-cloud and encoding writes it out. Both sides are compared as parsed JSON, so
    // member order does not matter.
    auto written = stored;
    written["fields"]["realtimeEngine"] = "alibaba-cloud";
    EXPECT_EQ(parseJson(fromJson<ProviderConfiguration>(stored).encoded()), written);

    // The first change moves the fields to a host the key does not cover. Index 1 is one past the
    // single stored destination, so the other two append an entry: first a foreign address with a
    // path, then a duplicate.
    for (const auto& [pointer, value] : {std::pair{"/fields/http", "https://b.example/v1"},
                                         {"/credential/destinations/1", "https://b.example/path"},
                                         {"/credential/destinations/1", "https://a.example"}}) {
        auto tampered = stored;
        tampered[Json::json_pointer(pointer)] = value;
        EXPECT_ERROR(invalidBinding, fromJson<ProviderConfiguration>(tampered)) << value;
    }
}

TEST(ProviderConfiguration, AHostedJobCarriesNothingOfTheUsersProvider) {
    auto fields = geminiFields();
    fields.managedOrigin = "https://hosted.example";
    // With a managed origin set, the job drops the user's credential, sends to the hosted origin
    // and replaces the model name. The revision stays 7, so the job can still be matched to its
    // configuration.
    const auto job = keyedConfiguration(fields, 7).postJobConfiguration();
    EXPECT_EQ(job.credential(), std::nullopt);
    EXPECT_EQ(job.fields().http, "https://hosted.example");
    EXPECT_EQ(job.fields().model, "Orvane-Gemini");
    EXPECT_EQ(job.revision(), 7);
}

TEST(ModelCapabilities, APurposeNeedsAReadableKeyAndAnAddress) {
    // Only transcription is complete. Realtime has no credential, and the summary has one but uses
    // plain http to a host that is not loopback, which gives it no usable address.
    const ProviderConfigurations saved{{transcription, keyedConfiguration(geminiFields())},
                                       {realtime, ProviderConfiguration(ProviderFields(realtime), 0)},
                                       {summary, keyedConfiguration(compatibleFields(summary, "http://a.example"))}};
    const ModelCapabilities all(saved, {});
    EXPECT_TRUE(all.post && !all.realtime && !all.language);
    // The second argument holds the ids of keys that cannot be read. With the transcription key
    // among them, post recording falls back to audio only.
    EXPECT_EQ(ModelCapabilities(saved, {saved.at(transcription).credential()->id})
                  .effectiveMode(RecordingMode::postRecording),
              RecordingMode::audioOnly);
}

TEST(CredentialBackendTarget, HasItsStoredForm) {
    // The text is compared character by character, not as JSON, so the escaped slash and the
    // member order are part of the format.
    for (const char* stored :
         {R"({"fileKeychain":{"_0":{"device":0,"inode":1,"path":"\/a","version":1}}})",
          R"({"dataProtectionKeychain":{"_0":{"accessGroup":"Q7KD4MZ2XW.a","version":1}}})", R"({"synthetic":{}})"})
        EXPECT_EQ(decodeJson<CredentialBackendTarget>(stored).encoded(), stored);
    // Refused in turn: a path with a parent segment, an unknown version, and an access group whose
    // prefix is in lower case.
    for (const char* stored : {R"({"fileKeychain":{"_0":{"device":0,"inode":1,"path":"/a/../b","version":1}}})",
                               R"({"dataProtectionKeychain":{"_0":{"accessGroup":"Q7KD4MZ2XW.a","version":2}}})",
                               R"({"dataProtectionKeychain":{"_0":{"accessGroup":"q7kd4mz2xw.a","version":1}}})"})
        EXPECT_ERROR(CredentialBackendError::invalidTarget, decodeJson<CredentialBackendTarget>(stored));
    // With no case named, the failure is a JSON error and not an invalid target.
    EXPECT_THROW(decodeJson<CredentialBackendTarget>("{}"), Error<JsonError>);
}

} // namespace
} // namespace orvane::test
