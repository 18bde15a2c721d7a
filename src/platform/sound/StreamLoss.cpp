#include "platform/sound/StreamLoss.h"

#include <algorithm>
#include <cstdio>

namespace orvane {

namespace {

// Less than this is the jitter of a busy machine; a server drops seconds.
constexpr Duration smallestLoss = 300ms;
// Audio flows as it is heard once its lag stays this still for this long.
constexpr Duration steadyTime = 150ms;
constexpr Duration stillness = 40ms;
constexpr std::size_t fewestArrivals = 4;

} // namespace

std::int64_t StreamLoss::framesIn(Duration duration) const {
    return duration / 1s * sampleRate_ + duration % 1s * sampleRate_ / 1s;
}

std::optional<StreamLoss::Gap> StreamLoss::received(std::int64_t frames, Instant arrival) {
    if (frames <= 0)
        return std::nullopt;
    total_ += frames;
    if (!origin_)
        origin_ = arrival - Duration(frames * Duration(1s).count() / sampleRate_);
    recent_.push_back({arrival, total_, framesIn(arrival - *origin_) - total_});
    while (arrival - recent_.front().time > 2 * steadyTime)
        recent_.pop_front();
    return gapOfSteadyLag();
}

std::optional<StreamLoss::Gap> StreamLoss::gapOfSteadyLag() {
    // What arrived in the last moment, after an arrival before it.
    const Instant now = recent_.back().time;
    const auto steady =
        std::ranges::find_if(recent_, [&](const Arrival& arrival) { return now - arrival.time < steadyTime; });
    if (steady == recent_.begin() || recent_.end() - steady < static_cast<std::ptrdiff_t>(fewestArrivals))
        return std::nullopt;
    const auto [least, most] = std::ranges::minmax(std::ranges::subrange(steady, recent_.end()), {}, &Arrival::lag);
    if (most.lag - least.lag > framesIn(stillness))
        return std::nullopt;
    const std::int64_t lag = least.lag;
    if (!usualLag_ || lag - *usualLag_ < framesIn(smallestLoss)) {
        usualLag_ = lag;
        return std::nullopt;
    }
    // The audio of the moment follows the last of the backlog, which arrived later than it was heard by more.
    const auto backlog = std::find_if(std::make_reverse_iterator(steady), recent_.rend(),
                                      [&](const Arrival& arrival) { return arrival.lag > lag + framesIn(stillness); });
    const Gap gap{backlog == recent_.rend() ? std::prev(steady)->total : backlog->total, lag - *usualLag_};
    total_ += gap.frames;
    lostFrames_ += gap.frames;
    recent_.clear();
    return gap;
}

std::optional<Instant> StreamLoss::heardUntil() const {
    if (!origin_)
        return std::nullopt;
    return *origin_ + Duration(total_ * Duration(1s).count() / sampleRate_);
}

} // namespace orvane
