#pragma once

#include "core/capture/CaptureFormat.h"
#include "core/live/RealtimeSourceBinding.h"

#include <optional>
#include <string>

namespace orvane {

// How evidence names our resampler and encoder. It changes only when their timing does, never with a mere update.
inline constexpr std::string_view audioPipelineName = "orvane-linux-audio-v1";

// What the AAC encoder did to the timing of a capture. A live transcript can only be mapped onto the saved file
// where this is known.
struct CaptureEncodingEvidence {
    // The four characters "aac ".
    static constexpr std::uint32_t aacFormatID = 0x6161'6320;
    static constexpr std::uint32_t aacFramesPerPacket = 1024;

    CaptureFormat sourceFormat;
    std::int64_t sourceFrames = 0;
    double outputRate = 0;
    std::uint32_t outputChannels = 0;
    std::uint32_t outputFormatID = 0;
    std::uint32_t framesPerPacket = 0;
    // Each of these three is present exactly when the status that follows it is 0.
    std::optional<std::uint32_t> primeMethod;
    std::int32_t primeMethodStatus = 0;
    std::optional<std::uint32_t> converterLeadingFrames;
    std::optional<std::uint32_t> converterTrailingFrames;
    std::int32_t primeInfoStatus = 0;
    std::int64_t validFrames = 0;
    std::int32_t primingFrames = 0;
    std::int32_t remainderFrames = 0;
    std::uint64_t packetCount = 0;
    // Names the audio pipeline.
    std::string operatingSystem;

    // Whether the figures agree with each other and with the encoded file.
    bool isConsistent(const AudioMetadata& metadata) const;

    ORVANE_JSON_FIELDS(sourceFormat, sourceFrames, outputRate, outputChannels, outputFormatID, framesPerPacket,
                       primeMethod, primeMethodStatus, converterLeadingFrames, converterTrailingFrames, primeInfoStatus,
                       validFrames, primingFrames, remainderFrames, packetCount, operatingSystem)
    bool operator==(const CaptureEncodingEvidence&) const = default;
};

// Encoding evidence, tied to the one file that it describes.
struct CaptureAssetEvidence {
    int schemaVersion = 1;
    RealtimeSourceBinding binding;
    CaptureEncodingEvidence encoding;

    bool isValid() const;

    Json toJson() const;
    static CaptureAssetEvidence fromJson(const Json& json);
    bool operator==(const CaptureAssetEvidence&) const = default;
};

} // namespace orvane
