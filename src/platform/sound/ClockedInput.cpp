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
    if (!stream_ || stream_->hasEnded())
        return close();
    const auto block = stream_->read();
    track_.append(block.samples, block.arrival);
    hasBegun_ = hasBegun_ || !block.samples.empty();
    const auto interval = std::min(now - std::exchange(lastPoll_, now).value_or(now), longestPollInterval);
    starvedFor_ = block.samples.empty() ? starvedFor_ + interval : Duration();
}

bool ClockedInput::isStarved() const {
    return starvedFor_ >= starvationLimit;
}

} // namespace orvane
