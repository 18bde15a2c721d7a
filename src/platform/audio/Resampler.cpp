/*
 * Changes the channel count and sample rate of interleaved float audio that arrives in pieces.
 * process() first remixes to the target's channels, then passes the samples through the converter
 * if there is one and copies them if not. State counts the frames on both sides of the converter,
 * and finish() uses these counts to bring the drained output to its exact length.
 */
#include "platform/audio/Resampler.h"

#include "base/Error.h"
#include "platform/audio/FFmpegPrivate.h"

#include <numeric>

namespace orvane {

namespace {

// Mono is the average of the channels. Otherwise the output channels take the input channels in
// turn, starting over when they run out: mono fills both sides of stereo, and 6 to 2 keeps the
// first two. `output` is overwritten, not extended.
void remix(std::span<const float> input, std::size_t from, std::size_t to, std::vector<float>& output) {
    const auto frames = input.size() / from;
    output.resize(frames * to);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float* samples = input.data() + frame * from;
        if (to == 1)
            output[frame] = std::accumulate(samples, samples + from, 0.0f) / static_cast<float>(from);
        else
            for (std::size_t channel = 0; channel < to; ++channel)
                output[frame * to + channel] = samples[channel % from];
    }
}

constexpr std::size_t sliceFrames = 8192;

} // namespace

struct Resampler::State {
    // Null input drains the filter.
    void convert(const float* input, int frames, std::vector<float>& output) {
        // An upper bound that allows for what the converter still holds; the surplus is cut off
        // below, once the true number is known.
        const int room = ffmpeg::check(swr_get_out_samples(converter.get(), frames), AudioError::unsupportedFormat);
        const auto offset = output.size();
        output.resize(offset + static_cast<std::size_t>(room) * to.channels);
        auto* target = reinterpret_cast<std::uint8_t*>(output.data() + offset);
        const auto* source = reinterpret_cast<const std::uint8_t*>(input);
        const int made = ffmpeg::check(swr_convert(converter.get(), &target, room, input ? &source : nullptr, frames),
                                       AudioError::unsupportedFormat);
        output.resize(offset + static_cast<std::size_t>(made) * to.channels);
        framesOut += made;
    }

    AudioFormat from;
    AudioFormat to;
    ffmpeg::Converter converter;
    std::vector<float> remixed;
    std::int64_t framesIn = 0;
    std::int64_t framesOut = 0;
};

Resampler::Resampler(AudioFormat from, AudioFormat to) : state_(std::make_unique<State>()) {
    require(from.sampleRate > 0 && from.channels > 0 && to.sampleRate > 0 && to.channels > 0,
            AudioError::unsupportedFormat);
    state_->from = from;
    state_->to = to;
    // Remixing comes first, so the converter sees the target's channels on both sides.
    if (from.sampleRate != to.sampleRate)
        state_->converter =
            ffmpeg::makeConverter({from.sampleRate, to.channels}, AV_SAMPLE_FMT_FLT, to, AV_SAMPLE_FMT_FLT);
}

Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;
Resampler::~Resampler() = default;

void Resampler::process(std::span<const float> input, std::vector<float>& output) {
    auto& state = *state_;
    if (state.from.channels != state.to.channels) {
        remix(input, state.from.channels, state.to.channels, state.remixed);
        input = state.remixed;
    }
    if (!state.converter) {
        output.insert(output.end(), input.begin(), input.end());
    } else {
        // A slice at a time: the converter keeps buffers as large as the largest input it was given, as after a
        // hold-up that hands over minutes of audio at once.
        const auto channels = static_cast<std::size_t>(state.to.channels);
        // 20000 frames go in as 8192, 8192 and 3616. Samples at the end that do not fill a frame
        // are left out.
        for (auto rest = input.first(input.size() / channels * channels); !rest.empty();) {
            const auto slice = rest.first(std::min(rest.size(), sliceFrames * channels));
            const auto frames = static_cast<int>(slice.size() / channels);
            state.framesIn += frames;
            state.convert(slice.data(), frames, output);
            rest = rest.subspan(slice.size());
        }
    }
}

void Resampler::compensate(int extra, int distance) {
    auto& state = *state_;
    // At equal rates there is no converter until now, and compensation needs one. Frames copied
    // earlier were not counted, so finish() reckons only with those that come after.
    if (!state.converter)
        state.converter = ffmpeg::makeConverter(state.to, AV_SAMPLE_FMT_FLT, state.to, AV_SAMPLE_FMT_FLT);
    ffmpeg::check(swr_set_compensation(state.converter.get(), extra, distance), AudioError::unsupportedFormat);
}

void Resampler::finish(std::vector<float>& output) {
    auto& state = *state_;
    if (!state.converter)
        return;
    const auto total = outputFrames(state.framesIn, state.from, state.to);
    const auto missing = std::max<std::int64_t>(total - state.framesOut, 0);
    // Taken before draining lengthens `output`. 44100 frames at 44100 Hz call for 48000 at 48000
    // Hz; if 47980 are out, 20 are still due.
    const auto size = output.size() + static_cast<std::size_t>(missing) * state.to.channels;
    state.convert(nullptr, 0, output);
    // Cuts what the filter gave beyond that, or fills up with silence.
    output.resize(size);
    state.framesOut = total;
}

std::int64_t Resampler::outputFrames(std::int64_t inputFrames, AudioFormat from, AudioFormat to) {
    // Rounds to the nearest frame: 1000 frames from 44100 to 48000 Hz come to 1088.4, hence 1088.
    return av_rescale(inputFrames, to.sampleRate, from.sampleRate);
}

} // namespace orvane
