/*
 * Judges whether the recorded figures of an AAC encoding fit together, and converts them to and
 * from JSON. isValid() checks the outer record, then passes the binding's metadata to
 * isConsistent(), which checks format, length, packets and priming in turn. fromJson() calls
 * neither, so a decoded record still has to be validated.
 */
#include "core/capture/CaptureEvidence.h"

#include "base/Json.h"
#include "base/Sha256.h"
#include "core/capture/SourceCaptureMath.h"

#include <cmath>

namespace orvane {

namespace {

using SourceCaptureMath::outputRate;

constexpr std::size_t maximumPipelineNameBytes = 256;

// Below 2^53 a double holds every whole number exactly, so describesLength() loses nothing when it
// converts a count.
bool isExactFrameCount(std::int64_t frames) {
    return frames >= 1 && frames < std::int64_t{1} << 53;
}

bool describesFormat(const CaptureEncodingEvidence& evidence, const AudioMetadata& metadata) {
    const int channels = evidence.sourceFormat.channels();
    return channels <= 2 && std::cmp_equal(evidence.outputChannels, channels) && metadata.channelCount() == channels &&
           evidence.outputRate == outputRate && metadata.sampleRate() == outputRate &&
           evidence.outputFormatID == CaptureEncodingEvidence::aacFormatID &&
           evidence.framesPerPacket == CaptureEncodingEvidence::aacFramesPerPacket;
}

// Resampling may round by one frame at most: 48,000 source frames at 48 kHz last one second, so
// validFrames must lie within one of outputRate.
bool describesLength(const CaptureEncodingEvidence& evidence, const AudioMetadata& metadata) {
    const double expected = evidence.sourceFormat.seconds(evidence.sourceFrames) * outputRate;
    return isExactFrameCount(evidence.sourceFrames) && isExactFrameCount(evidence.validFrames) &&
           evidence.validFrames == metadata.frameCount() &&
           std::abs(static_cast<double>(evidence.validFrames) - expected) <= 1;
}

// With 1024 frames to a packet, a count below 2^54 keeps the product below 2^64. For example,
// 48,000 valid, 1024 priming and 128 remainder frames make 49,152, which is 48 packets.
bool packetsAddUp(const CaptureEncodingEvidence& evidence) {
    return evidence.primingFrames >= 0 && evidence.remainderFrames >= 0 &&
           evidence.packetCount < std::uint64_t{1} << 54 &&
           std::cmp_equal(evidence.validFrames + evidence.primingFrames + evidence.remainderFrames,
                          evidence.packetCount * evidence.framesPerPacket);
}

// Comparing both ways also refuses a value that stands beside a failed status.
bool primingMatchesStatus(const CaptureEncodingEvidence& evidence) {
    return evidence.primeMethod.has_value() == (evidence.primeMethodStatus == 0) &&
           evidence.converterLeadingFrames.has_value() == (evidence.primeInfoStatus == 0) &&
           evidence.converterTrailingFrames.has_value() == (evidence.primeInfoStatus == 0);
}

} // namespace

// The order matters: packetsAddUp() relies on the packet size and the frame range that the two
// checks before it have established.
bool CaptureEncodingEvidence::isConsistent(const AudioMetadata& metadata) const {
    return describesFormat(*this, metadata) && describesLength(*this, metadata) && packetsAddUp(*this) &&
           primingMatchesStatus(*this) && !operatingSystem.empty() &&
           operatingSystem.size() <= maximumPipelineNameBytes;
}

bool CaptureAssetEvidence::isValid() const {
    return schemaVersion == 1 && !binding.clockTrusted && isSha256Hex(binding.fingerprint) &&
           encoding.isConsistent(binding.metadata);
}

Json CaptureAssetEvidence::toJson() const {
    return {{"schemaVersion", schemaVersion}, {"binding", binding.toJson()}, {"encoding", orvane::toJson(encoding)}};
}

CaptureAssetEvidence CaptureAssetEvidence::fromJson(const Json& json) {
    return {field<int>(json, "schemaVersion"), field<RealtimeSourceBinding>(json, "binding"),
            field<CaptureEncodingEvidence>(json, "encoding")};
}

} // namespace orvane
