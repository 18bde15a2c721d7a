/*
 * Derives the ids of a capture's finished tracks, and checks and serializes the record that ties
 * those tracks to their timeline. Reading from JSON builds each asset through its checking
 * constructor. Whether the tracks belong to a given recording is settled only by validate, which
 * needs that recording's id to work out the expected paths and measures each track against the
 * timeline's frames.
 */
#include "core/capture/StoredSourceCapture.h"

#include "base/Json.h"
#include "base/Sha256.h"

#include <cmath>

namespace orvane {

// Changing the order of the parts or the separators changes the ids, and files saved earlier would
// no longer be found.
Uuid captureIdentity(const Uuid& base, std::string_view kind, std::string_view suffix) {
    return Uuid::derivedFrom(fmt::format("{}/{}/{}", base, kind, suffix));
}

Uuid sourceFinalID(const Uuid& session, CaptureSourceRole role) {
    return captureIdentity(session, rawValue(role), "final");
}

bool isEncodingOf(const AudioMetadata& encoded, const CaptureFormat& format, std::int64_t frames) {
    constexpr double toleranceSeconds = 0.12;
    // Lengths are compared in seconds because the rates may differ: 441,000 frames at 44.1 kHz
    // last 10 s, so an encoded 10.1 s passes and 10.2 s fails.
    return encoded.sampleRate() == SourceCaptureMath::outputRate && encoded.channelCount() == format.channels() &&
           std::abs(encoded.duration() - format.seconds(frames)) <= toleranceSeconds;
}

SourceAudioAsset::SourceAudioAsset(std::optional<CaptureSourceRole> source, LibraryPath file, AudioMetadata audio,
                                   std::string sha256, std::int64_t bytes)
    : role(source), path(std::move(file)), metadata(audio), fingerprint(std::move(sha256)), byteCount(bytes) {
    // This must read the member, since the sha256 parameter has already been moved from.
    require(byteCount > 0 && isSha256Hex(fingerprint), SourceCaptureError::invalidSamples);
}

Json SourceAudioAsset::toJson() const {
    auto json = metadata.toJson();
    setField(json, "role", role);
    setField(json, "path", path);
    setField(json, "fingerprint", fingerprint);
    setField(json, "byteCount", byteCount);
    return json;
}

SourceAudioAsset SourceAudioAsset::fromJson(const Json& json) {
    return {field<std::optional<CaptureSourceRole>>(json, "role"), field<LibraryPath>(json, "path"),
            AudioMetadata::fromJson(json), field<std::string>(json, "fingerprint"),
            field<std::int64_t>(json, "byteCount")};
}

void StoredSourceCapture::validate(const Uuid& id) const {
    require(mixPolicy == CenteredCaptureMix::policy, SourceCaptureError::invalidSelection);
    std::set<CaptureSourceRole> roles;
    // The mix, which has no role, and a second track of one source both fail here, so the next
    // loop may dereference each role.
    for (const auto& source : sources)
        require(source.role && roles.insert(*source.role).second, SourceCaptureError::invalidSelection);

    const auto formats = timeline.formats();
    for (const auto& source : sources) {
        const auto role = *source.role;
        // The contains test must come before at, which throws a different exception for a role
        // that the timeline lacks.
        require(source.path == LibraryPath(LibraryFolder::Audio, sourceFinalID(id, role), "m4a") &&
                    formats.contains(role) && isEncodingOf(source.metadata, formats.at(role), timeline.frames(role)),
                SourceCaptureError::invalidSamples);
    }
}

Json StoredSourceCapture::toJson() const {
    return {{"timeline", timeline.toJson()}, {"sources", orvane::toJson(sources)}, {"mixPolicy", mixPolicy}};
}

StoredSourceCapture StoredSourceCapture::fromJson(const Json& json) {
    return {field<SourceCaptureTimeline>(json, "timeline"), field<std::vector<SourceAudioAsset>>(json, "sources"),
            field<std::string>(json, "mixPolicy")};
}

} // namespace orvane
