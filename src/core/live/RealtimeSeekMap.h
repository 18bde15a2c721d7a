#pragma once

#include "core/capture/CaptureFormat.h"
#include "core/live/RealtimeGapReason.h"
#include "core/live/RealtimeSentence.h"
#include "core/live/RealtimeSourceBinding.h"

namespace orvane {

// The settings of the converter that made a live stream from captured audio.
struct RealtimeConversionEvidence {
    double inputRate = 0;
    double outputRate = 0;
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 0;
    std::uint32_t inputFormatID = 0;
    std::uint32_t outputFormatID = 0;
    std::uint32_t primeMethod = 0;
    std::uint32_t leadingFrames = 0;
    std::uint32_t trailingFrames = 0;
    std::string operatingSystem;

    bool operator==(const RealtimeConversionEvidence&) const = default;
    ORVANE_JSON_FIELDS(inputRate, outputRate, inputChannels, outputChannels, inputFormatID, outputFormatID, primeMethod,
                       leadingFrames, trailingFrames, operatingSystem)
};

// A stretch of a live stream, at 16 kHz, whose audio the engine never heard.
struct RealtimeSkippedSpan {
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;

    bool operator==(const RealtimeSkippedSpan&) const = default;
    ORVANE_JSON_FIELDS(startFrame, endFrame)
};

// Says that a run ended cleanly: every captured frame was converted, and every converted frame was sent or counted
// as skipped. A stream that skipped, or whose recording lost audio on the way, carries the gap of its document.
struct RealtimeStreamSeal {
    RealtimeOrigin origin;
    CaptureFormat sourceFormat;
    std::int64_t sourceFrames = 0;
    std::int64_t sentFrames = 0;
    std::optional<RealtimeConversionEvidence> conversionEvidence;
    std::optional<RealtimeGapReason> gap = std::nullopt;
    // In order, apart from each other, within the stream.
    std::vector<RealtimeSkippedSpan> skipped = {};

    Json toJson() const;
    static RealtimeStreamSeal fromJson(const Json& json);

    bool operator==(const RealtimeStreamSeal&) const = default;
};

// Maps the time of a sealed live stream to the time of the saved audio.
struct RealtimeSeekMap {
    Uuid id;
    int schemaVersion = 1;
    std::string calibrationID;
    RealtimeStreamSeal seal;
    RealtimeSourceBinding binding;
    // The source frames at which the stream and the saved file begin.
    double streamZeroSourceFrame = 0;
    double playerZeroSourceFrame = 0;

    Json toJson() const;
    static RealtimeSeekMap fromJson(const Json& json);

    bool operator==(const RealtimeSeekMap&) const = default;
};

} // namespace orvane
