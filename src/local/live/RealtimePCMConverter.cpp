/*
 * Pulls packets from a tee, folds them to one channel, resamples them and queues 16-bit samples,
 * low byte first, from which output packets are cut. Two positions hold it together: the source
 * frame expected next, and the output frames made or skipped so far. A packet that starts later
 * than expected moves both ahead. When the tee has ended, the resampler is flushed once and the
 * queue is then emptied.
 */
#include "local/live/RealtimePCMConverter.h"

#include "core/live/RealtimeAudio.h"
#include "core/live/RealtimeSeekCalibration.h"

#include <cmath>

namespace orvane {

namespace {

constexpr float fullScale = 32767;

int wholeRate(const std::optional<CaptureFormat>& format) {
    // A fractional rate such as 44100.5 is refused, since the cast would cut it and the output
    // would drift from the source.
    require(format && format->sampleRate() == std::trunc(format->sampleRate()), RealtimeError::invalidInput);
    return static_cast<int>(format->sampleRate());
}

void keepLouderChannel(const CapturePacket& packet, std::vector<float>& mono) {
    const auto channels = static_cast<std::size_t>(packet.format().channels());
    mono.clear();
    // Compares magnitudes but keeps the sign: 0.2 and -0.7 give -0.7.
    for (auto samples = packet.samples(); !samples.empty(); samples = samples.subspan(channels))
        mono.push_back(std::ranges::max(samples.first(channels), {}, [](float sample) { return std::abs(sample); }));
}

} // namespace

RealtimePCMConverter::RealtimePCMConverter(RealtimeCaptureTee& tee, bool lowLatency)
    : tee_(tee),
      lowLatency_(lowLatency),
      inputRate_(wholeRate(tee.snapshot().format)),
      resampler_({inputRate_, 1}, {RealtimeAudio::sampleRate, 1}) {}

std::optional<std::string> RealtimePCMConverter::nextPacket() {
    while (pending_.size() < RealtimeAudio::packetBytes && convertMore()) {
    }
    const auto runningMinimum = lowLatency_ ? RealtimeAudio::earlyPacketFrames : RealtimeAudio::packetFrames;
    // After the end a single frame is enough, so the remainder goes out as a short packet.
    if (RealtimeAudio::frameCount(pending_) < (inputEnded_ ? 1 : runningMinimum))
        return std::nullopt;
    auto packet = pending_.substr(0, RealtimeAudio::packetBytes);
    pending_.erase(0, packet.size());
    return packet;
}

RealtimeConversionEvidence RealtimePCMConverter::evidence() const {
    return {.inputRate = static_cast<double>(inputRate_),
            .outputRate = RealtimeAudio::sampleRate,
            .inputChannels = 1,
            .outputChannels = 1,
            .inputFormatID = linearPCMFormatID,
            .outputFormatID = linearPCMFormatID,
            .primeMethod = normalPrimeMethod,
            .leadingFrames = 0,
            .trailingFrames = 0,
            .operatingSystem = std::string(audioPipelineName)};
}

bool RealtimePCMConverter::convertMore() {
    resampled_.clear();
    // Read before the pop, so that an end seen here was already there when the pop finds nothing.
    // In the other order a packet and the end could both arrive in between, and the packet would
    // be left behind.
    const auto input = tee_.snapshot();
    if (inputEnded_ || input.gap)
        return false;
    if (const auto placed = tee_.popPlaced()) {
        if (placed->sourceStartFrame != sourceFrames_)
            skipTo(placed->sourceStartFrame);
        keepLouderChannel(placed->packet, mono_);
        resampler_.process(mono_, resampled_);
        sourceFrames_ += placed->packet.frames();
    } else if (input.ended) {
        // A skipping tee may have refused the last packets.
        if (input.acceptedSourceFrames > sourceFrames_)
            skipTo(input.acceptedSourceFrames);
        resampler_.finish(resampled_);
        inputEnded_ = true;
    } else {
        return false;
    }
    append(resampled_);
    return true;
}

// What was converted before the hole goes with it, so that the output after it starts afresh, at the place of its first
// source frame: however many holes there are, the output keeps the time of the source.
void RealtimePCMConverter::skipTo(std::int64_t sourceFrame) {
    require(sourceFrame > sourceFrames_, RealtimeError::invalidInput);
    const auto place = static_cast<std::int64_t>(
        std::llround(static_cast<double>(sourceFrame) * RealtimeAudio::sampleRate / inputRate_));
    const auto handedOut = outputFrames_ - RealtimeAudio::frameCount(pending_);
    // With 700 frames made, 100 of them pending, 600 were handed out; a place of 1000 skips 400. A
    // place of 650 would skip only 50, so the pending 100 count instead and the total stays at
    // 700, never moving back.
    const auto skipped = std::max(place - handedOut, RealtimeAudio::frameCount(pending_));
    skippedFrames_ += skipped;
    outputFrames_ = handedOut + skipped;
    pending_.clear();
    resampler_ = Resampler({inputRate_, 1}, {RealtimeAudio::sampleRate, 1});
    sourceFrames_ = sourceFrame;
}

void RealtimePCMConverter::append(std::span<const float> samples) {
    // Clamping lets NaN through, and lround has no defined result for it.
    require(allFinite(samples), RealtimeError::invalidInput);
    outputFrames_ += std::ssize(samples);
    for (const float sample : samples) {
        // The unsigned cast gives two's complement: -1.0 becomes -32767, which is 0x8001, stored
        // as 01 80.
        const auto bits = static_cast<std::uint16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * fullScale));
        pending_.push_back(static_cast<char>(bits & 0xFF));
        pending_.push_back(static_cast<char>(bits >> 8));
    }
}

} // namespace orvane
