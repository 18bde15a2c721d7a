/*
 * Ties a recording to the fingerprint and metadata of its audio; fromJson() goes through the
 * constructor, so stored data meets the same checks as new.
 */
#include "core/speakers/SpeakerSource.h"

#include "base/Json.h"
#include "base/Sha256.h"

namespace orvane {

SpeakerSource::SpeakerSource(const Uuid& recording, std::string digest, const AudioMetadata& audio,
                             std::string_view tag)
    : recordingID(recording), fingerprint(std::move(digest)), metadata(audio), preprocessing(tag) {
    // Checks the members, as `digest` has already been moved from.
    require(isSha256Hex(fingerprint) && preprocessing == SpeakerLimits::preprocessing, SpeakerError::invalidSource);
}

Json SpeakerSource::toJson() const {
    // The metadata's fields lie flat beside ours, which is why fromJson() hands AudioMetadata the
    // whole object.
    auto json = metadata.toJson();
    setField(json, "recordingID", recordingID);
    setField(json, "fingerprint", fingerprint);
    setField(json, "preprocessing", preprocessing);
    return json;
}

SpeakerSource SpeakerSource::fromJson(const Json& json) {
    return {field<Uuid>(json, "recordingID"), field<std::string>(json, "fingerprint"), AudioMetadata::fromJson(json),
            field<std::string>(json, "preprocessing")};
}

} // namespace orvane
