#include "platform/sound/ClockedTrack.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

namespace orvane {

namespace {

constexpr Duration window = 2s;
// A difference is spread over this time, so a device that is 100 ppm off stays within a millisecond.
constexpr Duration correctionTime = 10s;
// Of that time; a twelfth of a semitone.
constexpr Duration largestCorrection = 50ms;
// No drift builds up this much within a window.
constexpr Duration smallestLoss = 60ms;

} // namespace

std::int64_t framesIn(Duration duration, int sampleRate) {
    return duration / 1s * sampleRate + duration % 1s * sampleRate / 1s;
}

Duration durationOf(std::int64_t frames, int sampleRate) {
    return Duration(frames * Duration(1s).count() / sampleRate);
}

ClockedTrack::ClockedTrack(AudioFormat format, Instant origin, std::int64_t position)
    : format_(format), origin_(origin), resampler_(format, format), position_(position) {
    resampler_.compensate(0, 0); // The filter is there from the start, so that it does not set in with a click.
}

void ClockedTrack::append(std::span<const float> samples, Instant arrival, std::int64_t following) {
    if (samples.empty())
        return;
    const auto heard = framesIn(arrival - origin_, format_.sampleRate) - following;
    if (!windowStart_) {
        appendSilence(heard - std::ssize(samples) / format_.channels - end());
        beginWindow(0);
    }
    // Room for all of it at once: after a hold-up it is minutes of audio, which growing step by step would hold
    // several times over.
    if (const auto needed = samples_.size() + samples.size() + samples.size() / 50 + 1024; needed > samples_.capacity())
        samples_.reserve(std::max(needed, 2 * samples_.capacity()));
    resampler_.process(samples, samples_);
    if (following == 0)
        followClock(heard - end());
}

// A window is measured in audio, not in time, so that it outlasts a stall and sees the burst that follows catch up.
void ClockedTrack::followClock(std::int64_t lag) {
    const auto frames = [this](Duration duration) { return framesIn(duration, format_.sampleRate); };
    leastLag_ = std::min(leastLag_, lag);
    if (end() - *windowStart_ < frames(window))
        return;
    // A burst that has not caught up yet looks like a loss, so it takes two windows that agree.
    const bool isLoss = leastLag_ > frames(smallestLoss) && std::abs(leastLag_ - previousLag_) < frames(smallestLoss);
    if (isLoss) {
        lostFrames_ += leastLag_;
        appendSilence(std::exchange(leastLag_, 0));
    }
    const auto extra = std::clamp(leastLag_, -frames(largestCorrection), frames(largestCorrection));
    resampler_.compensate(static_cast<int>(extra), static_cast<int>(frames(correctionTime)));
    beginWindow(leastLag_);
}

void ClockedTrack::beginWindow(std::int64_t previousLag) {
    windowStart_ = end();
    previousLag_ = previousLag;
    leastLag_ = std::numeric_limits<std::int64_t>::max();
}

void ClockedTrack::appendSilence(std::int64_t frames) {
    if (frames > 0)
        samples_.resize(samples_.size() + static_cast<std::size_t>(frames * format_.channels));
}

void ClockedTrack::endAt(Instant moment) {
    const auto frames = std::max<std::int64_t>(framesIn(moment - origin_, format_.sampleRate) - position_, 0);
    if (frames < std::ssize(samples_) / format_.channels)
        samples_.resize(static_cast<std::size_t>(frames * format_.channels));
}

void ClockedTrack::moveUntaken(std::int64_t frames) {
    if (frames > 0)
        samples_.insert(samples_.begin(), static_cast<std::size_t>(frames * format_.channels), 0.0f);
    else
        samples_.erase(samples_.begin(), samples_.begin() + std::min(-frames * format_.channels, std::ssize(samples_)));
}

void ClockedTrack::copyInto(std::int64_t frame, std::span<float> mix) const {
    const auto skipped = std::max<std::int64_t>(position_ - frame, 0) * format_.channels;
    const auto from = std::max<std::int64_t>(frame - position_, 0) * format_.channels;
    const auto count = std::min(std::ssize(mix) - skipped, std::ssize(samples_) - from);
    if (count > 0)
        std::transform(samples_.begin() + from, samples_.begin() + from + count, mix.begin() + skipped,
                       mix.begin() + skipped, std::plus());
}

void ClockedTrack::takeInto(std::span<float> mix) {
    const auto count = std::min(std::ssize(mix), std::ssize(samples_));
    std::transform(samples_.begin(), samples_.begin() + count, mix.begin(), mix.begin(), std::plus());
    samples_.erase(samples_.begin(), samples_.begin() + count);
    position_ += std::ssize(mix) / format_.channels;
    if (count < std::ssize(mix))
        windowStart_.reset();
}

} // namespace orvane
