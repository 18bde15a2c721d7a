/*
 * Reads the update settings out of the bundle's information and yields them only when each check
 * passes. The channel is looked at first, then the feed address, the key and the three flags, and
 * the first failure ends the reading with nothing.
 */
#include "core/updates/UpdateConfiguration.h"

#include "base/Bytes.h"
#include "base/Json.h"
#include "base/Text.h"
#include "core/providers/Url.h"

namespace orvane {
namespace {

// A missing key, a value of another type and an `info` that is no object all give null, so callers
// need a single test. The pointer refers into `info`.
const std::string* stringAt(const Json& info, std::string_view key) {
    const Json* value = info.is_object() ? findMember(info, key) : nullptr;
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool isTrue(const Json& info, std::string_view key) {
    const Json* value = info.is_object() ? findMember(info, key) : nullptr;
    return value && value->is_boolean() && value->get<bool>();
}

} // namespace

bool isSafeFeedAddress(std::string_view feed) {
    const auto url = Url::parse(feed);
    // The parser lower-cases the scheme, so the text itself must begin with it.
    if (!url || !feed.starts_with("https:") || url->scheme != "https" || url->host.empty())
        return false;
    if (url->userInfo || url->query || url->fragment)
        return false;
    return !feed.contains("$(") && !text::containsScalar(feed, text::isWhitespace);
}

bool isCanonicalKey(std::string_view text) {
    const auto bytes = decodeBase64(text);
    // In 32 bytes' worth of base64 the last character before the padding has two spare bits, so
    // different texts could decode to the same key. Encoding the bytes again and comparing leaves
    // one accepted spelling.
    return bytes && bytes->size() == 32 && encodeBase64(*bytes) == text;
}

std::optional<UpdateConfiguration> UpdateConfiguration::from(const Json& info) {
    const std::string* channel = stringAt(info, bundle_info::distributionChannel);
    if (!channel || *channel != "direct")
        return std::nullopt;
    const std::string* feed = stringAt(info, bundle_info::updateFeed);
    if (!feed || !isSafeFeedAddress(*feed))
        return std::nullopt;
    const std::string* key = stringAt(info, bundle_info::updatePublicKey);
    if (!key || !isCanonicalKey(*key))
        return std::nullopt;
    for (const auto flag :
         {bundle_info::verifiesBeforeUnpacking, bundle_info::requiresSignedFeed, bundle_info::installsThroughLauncher})
        if (!isTrue(info, flag))
            return std::nullopt;
    return UpdateConfiguration{*feed, *key};
}

} // namespace orvane
