/*
 * Cuts incoming audio into pieces, brings each to the target's channel count, resamples it and
 * passes on what comes out. Two counts of frames since the anchor carry the timing: those
 * consumed, at the source's rate, tell where the next input should start, and those produced, at
 * the target's rate, give the time of the next output.
 */
#include "local/capture/MicrophoneAdapter.h"

#include "base/Error.h"
#include "core/capture/CapturePacket.h"
#include "core/capture/SourceCaptureMath.h"

#include <cmath>

namespace orvane {

namespace {

constexpr std::int64_t jitterNanoseconds = 5'000'000;

// Both sides get the target's channel count, because samples are mapped to it first and the
// resampler has only the rate to change.
Resampler makeResampler(const CaptureFormat& source, const CaptureFormat& target) {
    const auto atRateOf = [&](const CaptureFormat& format) {
        return AudioFormat{static_cast<int>(std::lround(format.sampleRate())), target.channels()};
    };
    try {
        return {atRateOf(source), atRateOf(target)};
    } catch (const Error<AudioError>&) {
        throw Error(SourceCaptureError::invalidFormat);
    }
}

} // namespace

MicrophoneAdapter::MicrophoneAdapter(CaptureFormat source, CaptureFormat target)
    : source_(source), target_(target), resampler_(makeResampler(source, target)) {}

bool MicrophoneAdapter::convert(std::int64_t hostStart, std::span<const float> samples, const Emit& emit) {
    anchorAt(hostStart);
    const auto pieceLength = static_cast<std::size_t>(CapturePacket::maximumFrames * source_.channels());
    bool keptAll = true;
    while (!samples.empty()) {
        const auto piece = samples.first(std::min(samples.size(), pieceLength));
        samples = samples.subspan(piece.size());
        require(allFinite(piece), SourceCaptureError::invalidSamples);
        output_.clear();
        resampler_.process(withTargetChannels(piece), output_);
        consumed_ += std::ssize(piece) / source_.channels();
        if (output_.empty())
            continue;
        // Taken before this block is counted, so it is the time of its first frame: 4,800 frames
        // produced at 48,000 Hz put it 100 ms after the anchor.
        const auto time = *anchor_ + SourceCaptureMath::duration(produced_, target_);
        produced_ += std::ssize(output_) / target_.channels();
        // emit comes first in the condition, so later blocks are still offered after one was
        // refused.
        keptAll = emit(time, output_) && keptAll;
    }
    return keptAll;
}

void MicrophoneAdapter::anchorAt(std::int64_t hostStart) {
    if (anchor_) {
        // With 48,000 frames consumed at 48,000 Hz, a block 1.004 s after the anchor continues the
        // stream, and one at 1.006 s restarts it.
        if (std::abs(hostStart - *anchor_ - SourceCaptureMath::duration(consumed_, source_)) <= jitterNanoseconds)
            return;
        resampler_ = makeResampler(source_, target_);
    }
    anchor_ = hostStart;
    consumed_ = produced_ = 0;
}

std::span<const float> MicrophoneAdapter::withTargetChannels(std::span<const float> samples) {
    if (source_.channels() == target_.channels())
        return samples;
    const auto channels = static_cast<std::size_t>(source_.channels());
    mapped_.clear();
    // Stereo 0.2 and 0.6 become 0.4 in each target channel. Samples short of a whole frame at the
    // end are left out.
    for (; samples.size() >= channels; samples = samples.subspan(channels)) {
        float mean = 0;
        for (const float sample : samples.first(channels))
            mean += sample / static_cast<float>(channels);
        mapped_.insert(mapped_.end(), static_cast<std::size_t>(target_.channels()), mean);
    }
    return mapped_;
}

} // namespace orvane
