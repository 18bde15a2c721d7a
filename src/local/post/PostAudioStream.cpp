/*
 * Decodes a recording block by block, reduces it to one channel, resamples it and writes 16-bit
 * WAV chunks. cut pulls samples through take, which calls refill whenever the resampled buffer is
 * used up. Decoder, resampler and position advance together, so chunks must be asked for in rising
 * order, and frames skipped between them are still decoded. The total is fixed at construction,
 * and the last block is fitted to it.
 */
#include "local/post/PostAudioStream.h"

#include "base/Bytes.h"
#include "base/Numbers.h"
#include "core/post/PCM16WAV.h"
#include "core/post/PostTranscriptionError.h"

#include <bit>

namespace orvane {

namespace {

constexpr auto invalidInput = PostTranscriptionError::invalidInput;
constexpr std::size_t readFrames = 16384;

static_assert(std::endian::native == std::endian::little, "samples are written as they lie in memory");

// Without an early exit, so that it is vectorised.
void requireFinite(std::span<const float> samples) {
    unsigned damaged = 0;
    // The negated comparison also catches NaN, for which every ordered comparison is false.
    for (const float sample : samples)
        damaged |= !(std::abs(sample) <= std::numeric_limits<float>::max());
    require(!damaged, invalidInput);
}

// In place; gives the mono samples.
std::span<const float> keepLoudest(std::span<float> samples, std::size_t channels) {
    const auto frames = samples.size() / channels;
    for (std::size_t frame = 0; channels > 1 && frame < frames; ++frame) {
        // Overwriting is harmless: with two channels, frame 3 reads samples 6 and 7 and writes
        // sample 3, so the write never reaches a frame still to be read. Equal levels keep the
        // lower channel.
        const float* candidates = samples.data() + frame * channels;
        std::size_t loudest = 0;
        for (std::size_t channel = 1; channel < channels; ++channel)
            loudest = std::abs(candidates[channel]) > std::abs(candidates[loudest]) ? channel : loudest;
        samples[frame] = candidates[loudest];
    }
    return samples.first(frames);
}

void appendPcm16(std::string& wav, std::span<const float> samples) {
    // Checked again after resampling, because NaN would pass through the clamp and its conversion
    // to an integer is undefined.
    requireFinite(samples);
    std::vector<std::int16_t> pcm(samples.size());
    std::ranges::transform(samples, pcm.begin(), [](float sample) {
        // Rounds half away from zero: 0.5 gives 16383.5, then 16384. Full scale is 32767 on both
        // sides, so -32768 does not occur.
        const float scaled = std::min(std::max(sample, -1.0f), 1.0f) * 32767;
        return static_cast<std::int16_t>(scaled + std::copysign(0.5f, scaled));
    });
    wav += bytesOf(pcm);
}

} // namespace

std::int64_t PostAudioStream::totalFrames(const AudioMetadata& metadata) {
    // At 44100 Hz, 44101 frames give 16000.36 and so 16001. A result saturated to INT64_MAX is
    // refused below.
    const auto frames = saturate<std::int64_t>(
        std::ceil(static_cast<double>(metadata.frameCount()) * PCM16WAV::sampleRate / metadata.sampleRate()));
    require(frames >= 1 && frames < INT64_MAX, invalidInput);
    return frames;
}

PostAudioStream::PostAudioStream(const FileDescriptor& file, const AudioMetadata& metadata, const std::stop_token& stop)
    : file_(file, stop),
      resampler_({file_.format().sampleRate, 1}, {PCM16WAV::sampleRate, 1}),
      total_(totalFrames(metadata)),
      input_(readFrames * file_.format().channels) {
    // The total came from the caller's metadata, so it holds only if the opened file agrees.
    require(file_.metadata() == metadata, invalidInput);
}

std::string PostAudioStream::cut(std::int64_t startFrame, std::int64_t limit, const std::stop_token& stop) {
    require(position_ <= startFrame && startFrame < total_ && limit >= 1 && limit <= PCM16WAV::maximumFrames(true),
            invalidInput);
    // Decoding up to the start, instead of seeking, gives a resumed job the very samples of an unbroken one.
    while (position_ < startFrame)
        take(startFrame - position_, stop);
    const auto frames = std::min(limit, total_ - startFrame);
    auto wav = PCM16WAV::header(frames, true);
    wav.reserve(wav.size() + frames * PCM16WAV::bytesPerFrame);
    for (const auto end = startFrame + frames; position_ < end;)
        appendPcm16(wav, take(end - position_, stop));
    return wav;
}

std::span<const float> PostAudioStream::take(std::int64_t limit, const std::stop_token& stop) {
    // A loop, because the resampler may give no output for a block.
    while (outputIndex_ == output_.size()) {
        throwIfCancelled(stop);
        refill();
    }
    const auto count = std::min<std::size_t>(limit, output_.size() - outputIndex_);
    position_ += static_cast<std::int64_t>(count);
    // Yields the old index and moves it on in one step. The span points into the output buffer,
    // which the next refill overwrites.
    return std::span(output_).subspan(std::exchange(outputIndex_, outputIndex_ + count), count);
}

void PostAudioStream::refill() {
    output_.clear();
    outputIndex_ = 0;
    const std::size_t channels = file_.format().channels;
    const auto samples = std::span(input_).first(file_.read(input_) * channels);
    require(!samples.empty(), invalidInput);
    requireFinite(samples);
    resampler_.process(keepLoudest(samples, channels), output_);
    if (file_.position() < file_.metadata().frameCount())
        return;
    // The buffer now holds all that is undelivered, so its size must be the total less the
    // position: with 16001 in total and 12000 delivered, 4001. Surplus frames are cut, and lacking
    // ones become zeros.
    resampler_.finish(output_);
    // The resampler rounds its length to the nearest frame.
    output_.resize(total_ - position_);
}

} // namespace orvane
