#pragma once

#include "core/capture/CaptureEvidence.h"
#include "core/live/RealtimeDocument.h"
#include "core/live/RealtimeSeekRange.h"

namespace orvane {

// The four characters "lpcm", and the priming of a converter that adds no delay.
inline constexpr std::uint32_t linearPCMFormatID = 0x6C70'636D;
inline constexpr std::uint32_t normalPrimeMethod = 1;
// The most that the library stores of a seek map, which embeds its seal.
inline constexpr std::size_t maximumSeekMapBytes = 4096;
// The most skipped spans that a stored seal may list, as earlier seals did.
inline constexpr std::size_t maximumSkippedSpans = 128;
// The most that a stream keeps, merging the nearest beyond that: at 60 bytes for a span of the widest frame numbers,
// beside about 1 KiB of the rest, its map still fits.
inline constexpr std::size_t maximumKeptSkippedSpans = 48;

// Whether the evidence describes a conversion of audio in `format` for a live engine.
bool isConsistent(const RealtimeConversionEvidence& evidence, const CaptureFormat& format);
bool isValid(const RealtimeStreamSeal& seal);

// A sealed live stream, and the file that was saved from the same capture.
struct RealtimeSeekEvidence {
    RealtimeStreamSeal seal;
    CaptureAssetEvidence asset;

    // Whether both are valid, and were made by one audio pipeline from the very same frames.
    bool isCoherent() const;

    bool operator==(const RealtimeSeekEvidence&) const = default;
};

// What is known of our audio pipeline: a live stream and the saved file both begin at the first captured frame.
// Whatever it does not recognise gets no map and no range, so a sentence seeks exactly or not at all.
namespace RealtimeSeekCalibration {

inline constexpr std::string_view id = "orvane-linux-audio-v1-aac48";

// Equal evidence gives an equal map.
std::optional<RealtimeSeekMap> map(const RealtimeSeekEvidence& evidence);

// Where a final sentence of `document` lies in the saved audio, going by the document's own map. That is enough to
// offer a seek; resolveRealtimeSeek() checks it against the library before one is made.
std::optional<RealtimeSeekRange> resolve(const RealtimeSentence& sentence, const RealtimeDocument& document);
// Where the saved audio has no live text because the stream skipped it, in seconds; nothing unless the document's map
// holds.
std::vector<std::pair<double, double>> skippedSpans(const RealtimeDocument& document);

} // namespace RealtimeSeekCalibration

} // namespace orvane
