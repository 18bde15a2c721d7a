/*
 * Stores a binding as one flat JSON object: the metadata's fields sit beside the binding's own, so
 * a new key here must not clash with one of theirs.
 */
#include "core/live/RealtimeSourceBinding.h"

#include "base/Json.h"
#include "base/Sha256.h"
#include "core/live/RealtimeError.h"

namespace orvane {

Json RealtimeSourceBinding::toJson() const {
    auto json = metadata.toJson();
    setField(json, "recordingID", recordingID);
    setField(json, "fingerprint", fingerprint);
    setField(json, "clockTrusted", clockTrusted);
    return json;
}

RealtimeSourceBinding RealtimeSourceBinding::fromJson(const Json& json) {
    auto digest = field<std::string>(json, "fingerprint");
    require(isSha256Hex(digest), RealtimeError::invalidInput);
    // Metadata is read from the whole object, as it has no key of its own.
    return {field<Uuid>(json, "recordingID"), std::move(digest), AudioMetadata::fromJson(json),
            field<bool>(json, "clockTrusted")};
}

} // namespace orvane
