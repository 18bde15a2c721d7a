/*
 * Turns a recording into mono samples at the rate of the speaker models, decoding only as far as
 * needed. The constructor picks the channel from the first block and rewinds; after that, fill()
 * decodes blocks, reduces them to that channel and resamples them into a pending buffer. read()
 * and next() both take from the front of this buffer, which is why they cannot be mixed. A crop
 * uses a stream of its own, moved to just before the clip.
 */
#include "local/speakers/SpeakerAudioStream.h"

#include "base/Error.h"
#include "core/speakers/SpeakerAnalysis.h"
#include "core/speakers/SpeakerError.h"
#include "local/library/LocalLibraryError.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace orvane {

namespace {

constexpr std::size_t blockFrames = 16'384;
constexpr std::size_t windowFrames = SpeakerLimits::windowFrames;
constexpr std::size_t windowStep = SpeakerLimits::windowFrames - SpeakerLimits::overlapFrames;
// How far before a clip the resampler starts, so that it has settled.
constexpr std::int64_t runUpFrames = 8000;

// Gives decoder failures the speaker error that callers expect; other exceptions, such as a
// cancellation, pass unchanged.
auto decoding(const auto& step) {
    try {
        return step();
    } catch (const Error<LocalLibraryError>&) {
        throw Error(SpeakerError::invalidSource);
    }
}

DescriptorAudioFile openAudio(const SpeakerAudioDescriptor& descriptor, const std::stop_token& stop) {
    const auto handle = descriptor.openPlaybackHandle();
    auto file = decoding([&] { return DescriptorAudioFile(handle, stop); });
    const int rate = file.format().sampleRate;
    require(file.metadata() == descriptor.source().metadata && rate >= 8000 && rate <= 384'000,
            SpeakerError::invalidSource);
    return file;
}

// Sums the squares of the interleaved samples per channel. Equal channels, and an empty block,
// give the lowest index.
std::size_t loudestChannel(std::span<const float> block, std::size_t channels) {
    std::vector<double> energy(channels);
    for (std::size_t index = 0; index < block.size(); ++index)
        energy[index % channels] += static_cast<double>(block[index]) * block[index];
    return static_cast<std::size_t>(std::ranges::max_element(energy) - energy.begin());
}

} // namespace

SpeakerAudioStream::SpeakerAudioStream(const SpeakerAudioDescriptor& descriptor, std::stop_token stop)
    : descriptor_(descriptor),
      stop_(std::move(stop)),
      file_(openAudio(descriptor, stop_)),
      resampler_({file_.format().sampleRate, 1}, {SpeakerLimits::sampleRate, 1}) {
    // Choosing the channel uses up the first block, so the file must go back to the start. A crop
    // chooses here too, before its own seek, and so hears the same channel as the full analysis.
    channel_ = loudestChannel(readBlock(), static_cast<std::size_t>(file_.format().channels));
    decoding([&] { file_.seek(0); });
}

std::vector<float> SpeakerAudioStream::readBlock() {
    throwIfCancelled(stop_);
    descriptor_.validate(false);
    const auto channels = static_cast<std::size_t>(file_.format().channels);
    std::vector<float> block(blockFrames * channels);
    // Cut to the frames really read; an empty block tells fill() that the file has ended.
    block.resize(decoding([&] { return file_.read(block); }) * channels);
    require(std::ranges::all_of(block, [](float sample) { return std::isfinite(sample); }),
            SpeakerError::invalidSource);
    return block;
}

void SpeakerAudioStream::fill(std::size_t count) {
    const auto channels = static_cast<std::size_t>(file_.format().channels);
    while (pending_.size() < count && !ended_) {
        auto block = readBlock();
        const auto frames = block.size() / channels;
        // Packs the chosen channel in place. With two channels and channel 1, places 0 and 1 take
        // samples 1 and 3; the source is never before the target, so nothing is overwritten
        // unread.
        for (std::size_t frame = 0; frame < frames; ++frame)
            block[frame] = block[frame * channels + channel_];
        // The resampler still holds samples at the end, and finish() hands them out. `ended_`
        // keeps that from happening twice.
        ended_ = frames == 0;
        if (ended_)
            resampler_.finish(pending_);
        else
            resampler_.process(std::span(block).first(frames), pending_);
    }
}

std::vector<float> SpeakerAudioStream::read(std::size_t count) {
    fill(count);
    const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(std::min(count, pending_.size()));
    std::vector<float> samples(pending_.begin(), end);
    pending_.erase(pending_.begin(), end);
    return samples;
}

std::optional<SpeakerWindow> SpeakerAudioStream::next() {
    // One sample more than a window tells whether this is the last one: 480,000 pending samples
    // make a last window, 480,001 do not.
    fill(windowFrames + 1);
    if (pending_.empty())
        return std::nullopt;
    require(windowCount_ < SpeakerLimits::maximumWindows, SpeakerError::resourceLimit);
    const bool last = pending_.size() <= windowFrames;
    // A window that is not last removes only 400,000 samples and copies the next 80,000, which
    // stay pending to open the following window. More than the overlap is then left, so no window
    // consists of repeated speech alone.
    auto samples = read(last ? windowFrames : windowStep);
    if (!last)
        samples.insert(samples.end(), pending_.begin(), pending_.begin() + SpeakerLimits::overlapFrames);
    return SpeakerWindow(static_cast<std::int64_t>(windowCount_++ * windowStep), std::move(samples), last);
}

SpeakerWindow SpeakerAudioStream::crop(const SpeakerAudioDescriptor& descriptor, FrameRange frames,
                                       const std::stop_token& stop) {
    require(frames.start >= 0 && frames.start < frames.end && frames.size() <= SpeakerLimits::windowFrames &&
                frames.end <= analysisFrames(descriptor.source()),
            SpeakerError::invalidSource);
    SpeakerAudioStream stream(descriptor, stop);
    // Seek to a moment at which both rates have a frame, so that the clip's samples are those of the analysis.
    const std::int64_t rate = stream.file_.format().sampleRate;
    // At 44,100 Hz the common divisor with 16,000 is 100, so 441 file frames last as long as 160
    // output frames. For a clip at 100,000 the tick is 92,000 / 160 = 575: the file is sought to
    // frame 253,575, which is output frame 92,000, and the next line but one discards 8,000
    // samples.
    const auto ticksPerSecond = std::gcd(rate, SpeakerLimits::sampleRate);
    const auto outputStep = SpeakerLimits::sampleRate / ticksPerSecond;
    const auto tick = std::max<std::int64_t>(frames.start - runUpFrames, 0) / outputStep;
    decoding([&] { stream.file_.seek(tick * (rate / ticksPerSecond)); });

    stream.read(static_cast<std::size_t>(frames.start - tick * outputStep));
    auto samples = stream.read(static_cast<std::size_t>(frames.size()));
    require(std::ssize(samples) == frames.size(), SpeakerError::invalidSource);
    return {frames.start, std::move(samples), true};
}

} // namespace orvane
