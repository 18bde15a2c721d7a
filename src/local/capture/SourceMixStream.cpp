/*
 * Turns one source's packets into 48 kHz mono and adds them, scaled by a gain, to the blocks of a
 * mix. Packets pass through the channel average and the resampler into one buffer, from which
 * mixInto takes them in order. Gaps become zeros in that buffer, while discard_ counts frames
 * whose place is already taken, to be cut from the audio that comes next.
 */
#include "local/capture/SourceMixStream.h"

#include "base/Error.h"
#include "core/capture/CenteredCaptureMix.h"
#include "core/capture/SourceCaptureMath.h"

namespace orvane {

// With start 100 and mixedFrames 480, the stream begins at 480 and its first 380 resampled frames
// are dropped.
SourceMixStream::SourceMixStream(const CaptureFormat& format, std::int64_t start, std::int64_t mixedFrames)
    : format_(format), start_(std::max(start, mixedFrames)), discard_(start_ - start) {
    require(format.channels() <= 2 && format.sampleRate() >= 1, SourceCaptureError::invalidFormat);
}

void SourceMixStream::append(const CapturePacket& packet) {
    require(packet.format() == format_, SourceCaptureError::invalidFormat);
    const auto mono = CenteredCaptureMix::channelAverage(packet.samples(), format_.channels());
    if (!resampler_)
        resampler_.emplace(AudioFormat{static_cast<int>(format_.sampleRate()), 1},
                           AudioFormat{SourceCaptureMath::outputRate, 1});
    const auto firstNew = samples_.size();
    resampler_->process(mono, samples_);
    dropLate(firstNew);
}

void SourceMixStream::finish() {
    const auto firstNew = samples_.size();
    // Emptying the member makes a second call add nothing and lets the next packet begin with a
    // fresh resampler.
    if (auto resampler = std::exchange(resampler_, std::nullopt))
        resampler->finish(samples_);
    dropLate(firstNew);
}

void SourceMixStream::dropLate(std::size_t firstNew) {
    const auto from = samples_.begin() + static_cast<std::ptrdiff_t>(firstNew);
    const auto count = std::min(discard_, samples_.end() - from);
    samples_.erase(from, from + count);
    discard_ -= count;
}

void SourceMixStream::flush(std::int64_t limit) {
    finish();
    // Cuts what runs past the limit, but never frames already mixed or silence already laid down.
    const auto kept = std::clamp(limit, std::max(cursor_, gapEnd_), end());
    samples_.resize(static_cast<std::size_t>(kept - origin_));
}

void SourceMixStream::addGap(std::int64_t frame) {
    if (frame <= end())
        return;
    samples_.resize(static_cast<std::size_t>(frame - origin_));
    gapEnd_ = frame;
}

void SourceMixStream::resumeAt(std::int64_t frame) {
    flush(frame);
    // If padTo moved the end from 1000 to 1480, resuming at 1200 leaves 280 frames to drop.
    discard_ = std::max<std::int64_t>(0, end() - frame);
    addGap(frame);
}

void SourceMixStream::padTo(std::int64_t frame) {
    flush(frame);
    discard_ += std::max<std::int64_t>(0, frame - end());
    addGap(frame);
}

void SourceMixStream::mixInto(std::span<float> block, std::int64_t base, float gain) {
    const auto from = std::max(start_, base);
    const auto to = std::min(base + std::ssize(block), end());
    if (from >= to)
        return;
    // Once a block from 0 to 480 has found the stream ending at 300, later audio fails here at
    // 480.
    require(from == cursor_, SourceCaptureError::discontinuity);
    const auto target = block.subspan(static_cast<std::size_t>(from - base), static_cast<std::size_t>(to - from));
    std::ranges::transform(target, std::span(samples_).subspan(static_cast<std::size_t>(from - origin_)),
                           target.begin(), [gain](float sum, float sample) { return sum + gain * sample; });
    cursor_ = to;
    // Moving the rest up only once it is the smaller half keeps a long lag cheap.
    if (cursor_ - origin_ >= end() - cursor_) {
        samples_.erase(samples_.begin(), samples_.begin() + (cursor_ - origin_));
        origin_ = cursor_;
    }
}

} // namespace orvane
