#include "platform/sound/ClockedInput.h"

#include <algorithm>
#include <utility>

namespace orvane {

namespace {

constexpr Duration starvationLimit = 3s;
// A longer time between two polls was our own delay, and the audio of that time may be just about to arrive.
constexpr Duration longestPollInterval = 100ms;

} // namespace

ClockedInput::ClockedInput(std::unique_ptr<RecordStream> stream, Instant origin, std::int64_t position)
    : stream_(std::move(stream)), track_(stream_->format(), origin, position) {}

void ClockedInput::poll(Instant now) {
    if (!stream_)
        return;
    const bool heard = readStream();
    const auto interval = std::min(now - std::exchange(lastPoll_, now).value_or(now), longestPollInterval);
    starvedFor_ = heard ? Duration() : starvedFor_ + interval;
    if (stream_->hasEnded())
        close();
}

void ClockedInput::close() {
    if (!stream_)
        return;
    readStream();
    stream_.reset();
}

bool ClockedInput::readStream() {
    const auto block = stream_->read();
    track_.append(block.samples, block.arrival);
    lostFrames_ = stream_->lostFrames() + track_.lostFrames();
    hasBegun_ = hasBegun_ || !block.samples.empty();
    return !block.samples.empty();
}

bool ClockedInput::isStarved() const {
    return starvedFor_ >= starvationLimit;
}

} // namespace orvane
