/*
 * Turns a sealed live stream and the file saved from the same capture into a seek map, and uses
 * that map to place final sentences, and the stretches the engine skipped, in the saved audio.
 * map() builds one only from evidence that agrees with itself and matches the measured settings
 * exactly. resolve() and skippedSpans() take the map out of the document, check it again and
 * compare it with the document's own fields before they compute a time. A failed check gives an
 * empty result, not an error.
 */
#include "core/live/RealtimeSeekCalibration.h"

#include "base/Json.h"
#include "base/Sha256.h"
#include "core/live/RealtimeAudio.h"

#include <cmath>

namespace orvane {

namespace {

constexpr std::uint32_t maximumPrimeMethod = 2;
constexpr std::uint32_t maximumPrimingFrames = 1'000'000;
constexpr std::size_t maximumPipelineNameBytes = 256;

// What the encoder reported when the offsets were measured. They are stated here again, apart from the encoder's
// own constants, so that a change there withdraws the calibration.
constexpr double calibratedFileRate = 48'000;
constexpr std::int32_t calibratedPrimingFrames = 1024;
// The four characters "prop": there was no resampler to ask for its priming.
constexpr std::int32_t withoutResampler = 0x7072'6F70;

bool isExactFrameCount(std::int64_t frames) {
    // Below 2^53 a double holds each whole number exactly, so the casts of frame counts to double
    // further down lose nothing. Zero is refused too.
    return frames >= 1 && frames < std::int64_t{1} << 53;
}

bool isCalibrated(const RealtimeConversionEvidence& conversion) {
    return conversion.operatingSystem == audioPipelineName && conversion.primeMethod == normalPrimeMethod &&
           conversion.leadingFrames == 0 && conversion.trailingFrames == 0;
}

bool isCalibrated(const CaptureEncodingEvidence& encoding) {
    // At 48000 Hz no resampler runs, so the method must be absent and its status must be the
    // "prop" code. At another rate, say 44100, the method must be 1 with status 0.
    const bool knownResampling = encoding.sourceFormat.sampleRate() == calibratedFileRate
                                     ? !encoding.primeMethod && encoding.primeMethodStatus == withoutResampler
                                     : encoding.primeMethod == normalPrimeMethod && encoding.primeMethodStatus == 0;
    return knownResampling && encoding.operatingSystem == audioPipelineName && encoding.primeInfoStatus == 0 &&
           encoding.converterLeadingFrames == std::uint32_t{calibratedPrimingFrames} &&
           encoding.converterTrailingFrames == 0u && encoding.primingFrames == calibratedPrimingFrames &&
           std::cmp_less(encoding.remainderFrames, CaptureEncodingEvidence::aacFramesPerPacket);
}

// Only a stream with a gap skipped anything, and only a gap that counts the frames it left out keeps a seal.
bool hasValidSkips(const RealtimeStreamSeal& seal) {
    // No gap passes only with an empty list, discontinuity passes with or without spans, and
    // another reason fails.
    if (seal.gap != RealtimeGapReason::discontinuity && (seal.gap || !seal.skipped.empty()))
        return false;
    // Starting from 0 also refuses a negative first frame. Spans may touch but not overlap: 0 to
    // 160 then 160 to 320 passes, 0 to 160 then 100 to 320 fails.
    std::int64_t end = 0;
    for (const auto& span : seal.skipped) {
        if (span.startFrame < end || span.endFrame <= span.startFrame || span.endFrame > seal.sentFrames)
            return false;
        end = span.endFrame;
    }
    return seal.skipped.size() <= maximumSkippedSpans;
}

// A version 8 UUID.
Uuid mapID(const RealtimeSeekEvidence& evidence) {
    // The id follows from the calibration's id and this JSON text alone, so a change to either,
    // even a renamed key, gives new ids for the same evidence.
    const auto json = writeJson({{"seal", evidence.seal.toJson()}, {"asset", evidence.asset.toJson()}});
    auto id = Uuid::derivedFrom(std::string(RealtimeSeekCalibration::id) + '\0' + json);
    // Sets the version and variant bits and keeps the rest: 0xA7 becomes 0x87 in byte 6, and 0xFF
    // becomes 0xBF in byte 8.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x80);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

// RealtimeSeekMap::fromJson() takes the version, calibration and zero frames as they come, so what
// map() guarantees for a new map is tested here at each use.
bool isTrusted(const RealtimeSeekMap& map) {
    return map.schemaVersion == 1 && map.calibrationID == RealtimeSeekCalibration::id &&
           map.streamZeroSourceFrame == 0 && map.playerZeroSourceFrame == 0 && isValid(map.seal) &&
           map.binding.recordingID == map.seal.origin.captureSessionID && isSha256Hex(map.binding.fingerprint) &&
           isExactFrameCount(map.binding.metadata.frameCount());
}

bool describes(const RealtimeSeekMap& map, const RealtimeDocument& document) {
    return document.origin == map.seal.origin && document.gap == map.seal.gap &&
           document.sourceBinding == map.binding && document.sentFrames == map.seal.sentFrames;
}

// A view asks about every sentence, so this uses their order instead of searching.
bool holdsFinal(const RealtimeDocument& document, const RealtimeSentence& sentence) {
    // Needs the sentences in ascending order of sentenceID. The whole sentence is compared, so a
    // copy whose text or times differ from the document's is refused.
    const auto found =
        std::ranges::lower_bound(document.sentences, sentence.sentenceID, {}, &RealtimeSentence::sentenceID);
    return found != document.sentences.end() && *found == sentence && sentence.isFinal &&
           sentence.origin == document.origin;
}

std::optional<RealtimeSeekRange> rangeOf(const RealtimeSeekMap& map, double beginMilliseconds, double endMilliseconds) {
    const double rate = map.seal.sourceFormat.sampleRate();
    // With a 48000 Hz source, 1500 ms is source frame 72000, and 1.5 s in the file.
    const double endFrame = endMilliseconds / 1000 * rate;
    const double start = beginMilliseconds / 1000 * rate / rate;
    const double end = endFrame / rate;
    // The end has to fit three lengths that need not agree to the last frame: the sent stream, the
    // captured frames and the saved file.
    const bool isWithinAudio = endMilliseconds <= RealtimeAudio::milliseconds(map.seal.sentFrames) &&
                               endFrame <= static_cast<double>(map.seal.sourceFrames) &&
                               end <= map.binding.metadata.duration();
    // Negating the whole condition also refuses NaN, which fails these comparisons, along with
    // empty and reversed spans.
    if (!(isWithinAudio && start >= 0 && start < end))
        return std::nullopt;
    return RealtimeSeekRange{map.id, map.binding.recordingID, map.binding.fingerprint, start, end};
}

} // namespace

// Looser than isCalibrated(): prime methods 0 to 2 and some priming pass here, so a seal can be
// valid and still get no map.
bool isConsistent(const RealtimeConversionEvidence& evidence, const CaptureFormat& format) {
    return evidence.inputRate == format.sampleRate() && evidence.outputRate == RealtimeAudio::sampleRate &&
           evidence.inputChannels == 1 && evidence.outputChannels == 1 && evidence.inputFormatID == linearPCMFormatID &&
           evidence.outputFormatID == linearPCMFormatID && evidence.primeMethod <= maximumPrimeMethod &&
           evidence.leadingFrames <= maximumPrimingFrames && evidence.trailingFrames <= maximumPrimingFrames &&
           !evidence.operatingSystem.empty() && evidence.operatingSystem.size() <= maximumPipelineNameBytes;
}

bool isValid(const RealtimeStreamSeal& seal) {
    return seal.origin.configurationRevision >= 0 && seal.sourceFormat.channels() <= 2 &&
           isExactFrameCount(seal.sourceFrames) && isExactFrameCount(seal.sentFrames) &&
           (!seal.conversionEvidence || isConsistent(*seal.conversionEvidence, seal.sourceFormat)) &&
           hasValidSkips(seal);
}

bool RealtimeSeekEvidence::isCoherent() const {
    const auto& encoding = asset.encoding;
    // The length that the capture should have at 16 kHz: 144000 frames at 48000 Hz are 3 s, so
    // 47999 to 48001 sent frames pass.
    const double resampledFrames = seal.sourceFormat.seconds(seal.sourceFrames) * RealtimeAudio::sampleRate;
    return isValid(seal) && asset.isValid() && seal.origin.captureSessionID == asset.binding.recordingID &&
           seal.sourceFormat == encoding.sourceFormat && seal.sourceFrames == encoding.sourceFrames &&
           seal.conversionEvidence && seal.conversionEvidence->operatingSystem == encoding.operatingSystem &&
           std::abs(static_cast<double>(seal.sentFrames) - resampledFrames) <= 1;
}

std::optional<RealtimeSeekMap> RealtimeSeekCalibration::map(const RealtimeSeekEvidence& evidence) {
    // isCoherent() has to come first: isValid() lets a seal without conversion evidence through,
    // and only isCoherent() establishes that it is there to dereference.
    if (!evidence.isCoherent() || !isCalibrated(*evidence.seal.conversionEvidence) ||
        !isCalibrated(evidence.asset.encoding))
        return std::nullopt;
    return RealtimeSeekMap{.id = mapID(evidence),
                           .calibrationID = std::string(id),
                           .seal = evidence.seal,
                           .binding = evidence.asset.binding};
}

std::vector<std::pair<double, double>> RealtimeSeekCalibration::skippedSpans(const RealtimeDocument& document) {
    const auto& seekMap = document.seekMap;
    if (!seekMap || !isTrusted(*seekMap) || !describes(*seekMap, document))
        return {};
    std::vector<std::pair<double, double>> heard;
    // Partial sentences and those without times do not resolve, so they cut nothing.
    for (const RealtimeSentence& sentence : document.sentences)
        if (const auto range = resolve(sentence, document))
            heard.emplace_back(range->start, range->end);
    std::ranges::sort(heard);
    // A seal of an earlier build may have joined skips over what was heard between them: the sentences heard there cut
    // its spans, so that no stretch said to have no live text holds one.
    std::vector<std::pair<double, double>> spans;
    // A skip from 2 to 10 s with sentences heard at 3 to 4 and 6 to 7 s gives 2 to 3, 4 to 6 and 7
    // to 10.
    for (const RealtimeSkippedSpan& span : seekMap->seal.skipped) {
        double from = RealtimeAudio::milliseconds(span.startFrame) / 1000;
        const double to = RealtimeAudio::milliseconds(span.endFrame) / 1000;
        for (const auto& [start, end] : heard) {
            // Sorted by start, the sentences after this one cannot reach into the span either.
            if (start >= to || from >= to)
                break;
            if (end <= from)
                continue;
            if (start > from)
                spans.emplace_back(from, start);
            // A sentence may end before an earlier, longer one does; the maximum keeps the
            // position from moving back into audio already heard.
            from = std::max(from, end);
        }
        if (from < to)
            spans.emplace_back(from, to);
    }
    return spans;
}

std::optional<RealtimeSeekRange> RealtimeSeekCalibration::resolve(const RealtimeSentence& sentence,
                                                                  const RealtimeDocument& document) {
    const auto& seekMap = document.seekMap;
    if (!seekMap || !isTrusted(*seekMap) || !describes(*seekMap, document) || !holdsFinal(document, sentence) ||
        !sentence.beginMilliseconds || !sentence.endMilliseconds)
        return std::nullopt;
    return rangeOf(*seekMap, *sentence.beginMilliseconds, *sentence.endMilliseconds);
}

} // namespace orvane
