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
// How often the server is asked again while the audio arrives late.
constexpr Duration accountInterval = 100ms;
// Longer than a reader that ends waits for the audio of the moment.
constexpr Duration heardKept = 10s;

} // namespace

std::int64_t StreamLoss::framesIn(Duration duration) const {
    return duration / 1s * sampleRate_ + duration % 1s * sampleRate_ / 1s;
}

std::optional<StreamLoss::Gap> StreamLoss::received(std::int64_t frames, Instant arrival, bool mayHaveDropped,
                                                    std::optional<Instant> resumed, std::optional<Duration> slept) {
    if (frames <= 0)
        return std::nullopt;
    if (resumed) {
        forgetLateness();
        // The server keeps from the last audio that it sent before the hold-up, less what it had of the next fragment.
        const bool pastKept =
            kept_ && !recent_.empty() && framesIn(*resumed - recent_.back().time + fragment_ + stillness) >= *kept_;
        std::optional<std::int64_t> mostLost;
        if (kept_ && !recent_.empty())
            mostLost = std::max<std::int64_t>(framesIn(*resumed - recent_.back().time + fragment_) - *kept_, 0);
        resumed_ = Resumption{*resumed, total_, pastKept, mostLost};
    }
    if (kept_ && !recent_.empty() && mostDropped_)
        *mostDropped_ += std::max<std::int64_t>(
            framesIn(std::min(resumed.value_or(arrival), arrival) - recent_.back().time + fragment_) - *kept_, 0);
    else
        mostDropped_.reset();
    if (slept)
        sleptFrames_ = sleptFrames_.value_or(0) + framesIn(*slept);
    total_ += frames;
    if (!origin_)
        origin_ = arrival - Duration(frames * Duration(1s).count() / sampleRate_);
    recent_.push_back({arrival, total_, framesIn(arrival - *origin_) - total_});
    noteHeard(arrival, total_);
    while (arrival - recent_.front().time > 2 * steadyTime)
        recent_.pop_front();
    if (usualLag_ && recent_.back().lag - *usualLag_ >= framesIn(smallestLoss)) {
        if (late_ || mayHaveDropped) {
            late_ = true;
        } else {
            pausedFrames_ += recent_.back().lag - *usualLag_;
            usualLag_ = recent_.back().lag;
        }
    }
    return gapOfSteadyLag();
}

bool StreamLoss::wantsAccount() const {
    return late_ && (!lastAccount_ || recent_.back().time - lastAccount_->asked >= accountInterval);
}

// An answer to a question asked before the reader ran again tells nothing of what the server kept of the hold-up.
void StreamLoss::account(std::int64_t frames, Instant asked, Instant answered) {
    if (!late_ || (resumed_ && asked < resumed_->at))
        return;
    answered = std::max(answered, asked);
    lastAccount_ = Account{asked, answered, frames, total_ + frames};
    noteHeard(answered, lastAccount_->newest);
    if (firstAccount_)
        return;
    firstAccount_ = lastAccount_;
    // The server keeps the audio of the moment only once the reader has taken some of what it kept, after the reader's
    // thread ran again, in whole fragments, the first of which may begin before then: of what it held when it
    // answered, all but the time since then and a fragment at most was kept of the hold-up.
    if (resumed_)
        firstAccount_->newest =
            std::max(firstAccount_->newest - framesIn(std::max(answered - resumed_->at, Duration()) + fragment_),
                     resumed_->received);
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
    if (!usualLag_ || lag - *usualLag_ < smallestLossNow()) {
        usualLag_ = lag;
        ++steadyTimes_;
        forgetLateness();
        return std::nullopt;
    }
    // Audio that the server still held when asked is no audio of the moment, however steadily it arrives.
    if (!lastAccount_ || lastAccount_->held >= framesIn(smallestLoss))
        return std::nullopt;
    // The audio of the moment follows the last of the backlog, which arrived later than it was heard by more. When
    // the backlog came no faster than it is heard, the first of the audio of the moment came along with its end; the
    // server's first account after the hold-up ends at most with the audio of that moment.
    const auto backlog = std::find_if(std::make_reverse_iterator(steady), recent_.rend(),
                                      [&](const Arrival& arrival) { return arrival.lag > lag + framesIn(stillness); });
    auto position = backlog == recent_.rend() ? std::prev(steady)->total : backlog->total;
    if (firstAccount_)
        position = std::min(position, firstAccount_->newest);
    // A reader short of processor time takes even the audio of the moment late, steadily, by what waits on its way to
    // it: that is no loss. By the server's last account, which is read after all that the server had sent before it,
    // the audio lags only by what was lost.
    const auto accounted = framesIn(lastAccount_->answered - *origin_) - lastAccount_->newest;
    auto lost = std::min(lag, accounted) - *usualLag_;
    // While the source slept the server sent nothing, and dropped nothing: that much of the lateness is a pause.
    const auto paused = pausedOf(lost);
    if (paused > 0 && lost - paused < smallestLossNow()) {
        pausedFrames_ += lost;
        *usualLag_ += lost;
        ++steadyTimes_;
        forgetLateness();
        return std::nullopt;
    }
    pausedFrames_ += paused;
    *usualLag_ += paused;
    lost -= paused;
    if (lost < smallestLossNow())
        return std::nullopt;
    return countLoss(position, lost);
}

// What the sleep as told does not account for was dropped, as far as the hold-ups of the reader were long enough for
// the server to drop that much: news of a sleep that came only after a hold-up tells less of it than it lasted.
std::int64_t StreamLoss::pausedOf(std::int64_t late) const {
    if (!sleptFrames_ || late <= 0)
        return 0;
    auto dropped = std::max<std::int64_t>(late - *sleptFrames_, 0);
    if (mostDropped_)
        dropped = std::min(dropped, *mostDropped_);
    return late - dropped;
}

// Beyond what the server keeps the lag tells a loss to the stillness of the audio of the moment.
std::int64_t StreamLoss::smallestLossNow() const {
    return framesIn(resumed_ && resumed_->pastKept ? stillness : smallestLoss);
}

StreamLoss::Gap StreamLoss::countLoss(std::int64_t position, std::int64_t frames) {
    // What is told of the frames before a gap is not told of the frames after it.
    heard_.clear();
    total_ += frames;
    heardBefore_ = total_;
    lostFrames_ += frames;
    ++steadyTimes_;
    recent_.clear();
    forgetLateness();
    return {position, frames};
}

void StreamLoss::noteHeard(Instant by, std::int64_t frames) {
    heard_.push_back({by, frames});
    while (by - heard_.front().by > heardKept) {
        heardBefore_ = std::max(heardBefore_, heard_.front().frames);
        heard_.pop_front();
    }
}

// All that arrived by `now` had been heard by then; and since audio is heard no faster than the clock, of what
// arrived later, or what the server had when asked later, all but the time since `now` had been heard by `now` too.
// That may be more than has arrived yet.
std::int64_t StreamLoss::toldHeardBy(Instant now) const {
    auto heard = heardBefore_;
    for (const auto& [by, frames] : heard_)
        heard = std::max(heard, frames - framesIn(std::max(by - now, Duration())));
    return heard;
}

// While the audio arrives late, a gap still to be told lies after what the server kept: what it told that it had of
// the audio of the moment waits until then.
std::int64_t StreamLoss::heardBy(Instant now) const {
    const auto heard = std::min(toldHeardBy(now), total_);
    return late_ && firstAccount_ ? std::min(heard, firstAccount_->newest) : heard;
}

// Asked as often as a stream is read, so the records of the last seconds are gone through from the newest: while the
// audio flows, that one alone tells that nothing is missing.
bool StreamLoss::isBehind(Instant now) const {
    if (!origin_)
        return false;
    return !hasHeardMoreThan(now, framesIn(now - *origin_) - usualLag_.value_or(0) - framesIn(smallestLoss));
}

// Whether heardBy(now) exceeds `frames`.
bool StreamLoss::hasHeardMoreThan(Instant now, std::int64_t frames) const {
    if (total_ <= frames)
        return false;
    if (heardBefore_ > frames)
        return true;
    return std::any_of(heard_.rbegin(), heard_.rend(), [&](const Heard& each) {
        return each.frames - framesIn(std::max(each.by - now, Duration())) > frames;
    });
}

// A server that is slow itself, after a hold-up of its reader, sends what it kept and even the audio of the moment
// late. What it told that it held by `now` was heard by then, and is no loss; nor is more lost than the hold-up can
// have cost beyond what the server keeps where it has told nothing since. The gap lies where what the server kept ends,
// as far as it has told, before the audio of the moment, whether that has arrived or not; what is still on its way
// counts as lateness until it comes.
std::optional<StreamLoss::Gap> StreamLoss::giveUpWaiting(Instant now) {
    if (!isBehind(now))
        return std::nullopt;
    const auto told = toldHeardBy(now);
    auto lost = std::max<std::int64_t>(framesIn(now - *origin_) - told - usualLag_.value_or(0), 0);
    auto onItsWay = std::max<std::int64_t>(told - total_, 0);
    if (resumed_ && resumed_->mostLost && !firstAccount_ && *resumed_->mostLost < lost) {
        onItsWay += lost - *resumed_->mostLost;
        lost = *resumed_->mostLost;
    }
    const auto position = keptUntil(told);
    usualLag_ = usualLag_.value_or(0) + onItsWay;
    const auto gap = countLoss(position, lost);
    noteHeard(now, told + lost);
    if (gap.frames == 0)
        return std::nullopt;
    return gap;
}

// The server's first account after the hold-up ends at most with the audio of the moment that it had then. Without one,
// all that was heard by the moment and has come goes before the gap.
std::int64_t StreamLoss::keptUntil(std::int64_t told) const {
    if (!firstAccount_)
        return std::min(told, total_);
    return std::min(firstAccount_->newest, told);
}

void StreamLoss::forgetLateness() {
    late_ = false;
    firstAccount_.reset();
    lastAccount_.reset();
    resumed_.reset();
    mostDropped_ = kept_ ? std::optional<std::int64_t>(0) : std::nullopt;
    sleptFrames_.reset();
}

std::optional<Instant> StreamLoss::heardUntil() const {
    if (!origin_)
        return std::nullopt;
    return *origin_ + Duration((total_ + pausedFrames_) * Duration(1s).count() / sampleRate_);
}

} // namespace orvane
