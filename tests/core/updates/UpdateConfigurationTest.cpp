#include "core/updates/UpdateConfiguration.h"

#include "base/Bytes.h"
#include "base/Json.h"
#include "support/base/Testing.h"

namespace orvane {
namespace {

namespace keys = bundle_info;

const std::string key = encodeBase64(std::string(32, '\x5a'));
constexpr auto feed = "https://updates.orvane.example/direct/feed";

Json validInfo() {
    return {{keys::distributionChannel, "direct"}, {keys::updateFeed, feed},
            {keys::updatePublicKey, key},          {keys::verifiesBeforeUnpacking, true},
            {keys::requiresSignedFeed, true},      {keys::installsThroughLauncher, true}};
}

TEST(UpdateConfigurationTest, AcceptsACompleteBundleAndKeepsItsTextsAsTheyAre) {
    const auto configuration = UpdateConfiguration::from(validInfo());
    ASSERT_TRUE(configuration);
    EXPECT_EQ(*configuration, (UpdateConfiguration{feed, key}));
    // An address with a port and a path of its own.
    Json info = validInfo();
    info[keys::updateFeed] = "https://Updates.Example:8443/a/b.feed";
    EXPECT_EQ(UpdateConfiguration::from(info)->feedURL, "https://Updates.Example:8443/a/b.feed");
}

TEST(UpdateConfigurationTest, RefusesAnyMissingOrUnsafeValue) {
    std::string lastBitSet = key;
    lastBitSet[42] = 'p'; // The same 32 bytes, with a bit set that a canonical encoder leaves clear.
    const std::pair<std::string_view, Json> refused[] = {
        {keys::distributionChannel, nullptr},
        {keys::distributionChannel, "Direct"},
        {keys::distributionChannel, "store"},
        {keys::distributionChannel, true},
        {keys::updateFeed, nullptr},
        {keys::updateFeed, 42},
        {keys::updateFeed, "http://updates.orvane.example/feed"},
        {keys::updateFeed, "HTTPS://updates.orvane.example/feed"},
        {keys::updateFeed, "https:///feed"},
        {keys::updateFeed, "https://user@updates.orvane.example/feed"},
        {keys::updateFeed, "https://user:secret@updates.orvane.example/feed"},
        {keys::updateFeed, "https://updates.orvane.example/feed?channel=beta"},
        {keys::updateFeed, "https://updates.orvane.example/feed?"},
        {keys::updateFeed, "https://updates.orvane.example/feed#top"},
        {keys::updateFeed, "https://updates.orvane.example/feed#"},
        {keys::updateFeed, "https://updates.orvane.example/feed\n"},
        {keys::updateFeed, "https://updates.orvane.example/feed "},
        {keys::updateFeed, "https://updates.orvane.example/\u3000feed"},
        {keys::updateFeed, "https://updates.orvane.example/$(FEED_PATH)"},
        {keys::updateFeed, "not an address"},
        {keys::updatePublicKey, nullptr},
        {keys::updatePublicKey, encodeBase64(std::string(31, 'k'))},
        {keys::updatePublicKey, encodeBase64(std::string(33, 'k'))},
        {keys::updatePublicKey, key + "\n"},
        {keys::updatePublicKey, key.substr(0, 43)},
        {keys::updatePublicKey, " " + key},
        {keys::updatePublicKey, lastBitSet},
        {keys::verifiesBeforeUnpacking, false},
        {keys::verifiesBeforeUnpacking, nullptr},
        {keys::requiresSignedFeed, "true"},
        {keys::requiresSignedFeed, 1},
        {keys::installsThroughLauncher, false},
    };
    ASSERT_TRUE(decodeBase64(lastBitSet));
    for (const auto& [name, value] : refused) {
        Json info = validInfo();
        if (value.is_null())
            info.erase(std::string(name));
        else
            info[std::string(name)] = value;
        EXPECT_FALSE(UpdateConfiguration::from(info)) << name << " = " << value.dump();
    }
    EXPECT_FALSE(UpdateConfiguration::from(Json::object()));
    EXPECT_FALSE(UpdateConfiguration::from(Json::array()));
}

} // namespace
} // namespace orvane
