#include "platform/sound/ClockedInput.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace orvane {

namespace {

constexpr Duration starvationLimit = 3s;
// A longer time between two polls was our own delay, and the audio of that time may be just about to arrive.
constexpr Duration longestPollInterval = 100ms;
// What one read takes: a slice of the resampler's, so that a burst read in slices is resampled as it would be whole.
constexpr std::int64_t sliceFrames = 8192;
// What the track holds beyond what has been taken, for the next offers.
constexpr std::int64_t aheadFrames = 2 * sliceFrames;

} // namespace

ClockedInput::ClockedInput(std::unique_ptr<RecordStream> stream, Instant origin, std::int64_t position)
    : stream_(std::move(stream)),
      origin_(origin),
      openedAt_(stream_->openedAt()),
      track_(stream_->format(), origin, position) {}

void ClockedInput::poll(Instant now) {
    if (!stream_)
        return;
    stream_->takeArrived();
    heardSince_ = stream_->heardSince();
    const auto until = stream_->heardUntil();
    const bool heard = std::exchange(heardUntil_, until) != until;
    readStream(aheadFrames);
    isBehind_ = stream_->isBehind(now);
    // Of all that has arrived, whether or not the track holds it yet.
    noteLag(stream_->read(0));
    const auto interval = std::min(now - std::exchange(lastPoll_, now).value_or(now), longestPollInterval);
    starvedFor_ = heard ? Duration() : starvedFor_ + interval;
    if (stream_->hasEnded())
        close();
}

void ClockedInput::takeInto(std::span<float> mix) {
    if (stream_)
        readStream(std::ssize(mix) / track_.format().channels + aheadFrames);
    track_.takeInto(mix);
}

void ClockedInput::readUntil(std::int64_t frame) {
    if (stream_)
        readStream(frame - track_.position());
}

void ClockedInput::close() {
    if (!stream_)
        return;
    stream_->takeArrived();
    stream_->stopWaiting();
    readStream(std::numeric_limits<std::int64_t>::max());
    heardSince_ = stream_->heardSince();
    heardUntil_ = stream_->heardUntil();
    arrivalLags_ = stream_->arrivalLags();
    endedAt_ = stream_->endedAt().value_or(systemClock()->now());
    stream_.reset();
    unread_ = 0;
}

void ClockedInput::closeAt(Instant moment) {
    close();
    track_.endAt(moment);
}

void ClockedInput::readStream(std::int64_t frames) {
    while (track_.end() - track_.position() < frames) {
        const auto block = stream_->read(sliceFrames);
        if (block.samples.empty())
            break;
        const auto kept = static_cast<std::size_t>(track_.format().sampleRate / 10 * track_.format().channels);
        firstAudio_.insert(
            firstAudio_.end(), block.samples.begin(),
            block.samples.begin() +
                static_cast<std::ptrdiff_t>(std::min(block.samples.size(), kept - std::min(kept, firstAudio_.size()))));
        track_.append(block.samples, hasBegun_ ? block.arrival : firstArrival(block), block.following);
        hasBegun_ = true;
    }
    unread_ = stream_->unreadFrames();
    // The track keeps a pause of the stream as silence, as it keeps a loss, but it is none.
    lostFrames_ = stream_->lostFrames() + std::max<std::int64_t>(track_.lostFrames() - stream_->pausedFrames(), 0);
}

// The first audio of a stream that the thread receiving it was held up after, as when the process was stopped before it
// was read, is placed where that thread heard it begin: the newest arrival is of what the server kept of the stop,
// which would put all that arrived before the stop after it, and the stop nowhere. Otherwise by its arrival, after
// a pause of the playback too.
Instant ClockedInput::firstArrival(const RecordStream::Block& block) const {
    const auto since = stream_->heardSince();
    if (!since || !stream_->holdUpBetween(*since, block.arrival))
        return block.arrival;
    const auto frames = std::ssize(block.samples) / track_.format().channels + block.following;
    return std::min(block.arrival, *since + durationOf(frames, track_.format().sampleRate));
}

void ClockedInput::noteLag(const RecordStream::Block& newest) {
    if (!hasBegun_)
        return;
    latestLag_ = framesIn(newest.arrival - origin_, track_.format().sampleRate) - track_.end() - newest.following;
    newestArrivalLag_ = newest.lag;
}

// The stream counts from another origin than the track, and lays no silence for what it has not told was dropped.
std::optional<std::int64_t> ClockedInput::leastLagSince(Instant since) const {
    const auto lags = stream_ ? stream_->arrivalLags() : arrivalLags_;
    std::optional<std::int64_t> least;
    for (const auto& [arrival, frames] : lags)
        if (arrival >= since)
            least = std::min(least.value_or(frames), frames);
    if (!least)
        return std::nullopt;
    return *least - newestArrivalLag_ + latestLag_;
}

bool ClockedInput::isStarved() const {
    return starvedFor_ >= starvationLimit;
}

} // namespace orvane
