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
void StreamLoss::account(std::int64_t frames, Instant asked, Instant answered, std::int64_t coming) {
    if (!late_ || (resumed_ && asked < resumed_->at))
        return;
    answered = std::max(answered, asked);
    lastAccount_ = Account{asked, answered, frames, total_ + frames};
    noteHeard(answered, lastAccount_->newest);
    if (firstAccount_)
        return;
    firstAccount_ = lastAccount_;
    if (resumed_)
        firstAccount_->newest = std::max(firstAccount_->newest - momentHeldAt(answered, coming), resumed_->received);
}

// The server keeps the audio of the moment only once the reader has taken some of what it kept, after the reader's
// thread ran again, in whole fragments, the first of which may begin before then: of what it held when it answered, all
// but the time since then and a fragment at most was kept of the hold-up. Where the hold-up outlasted what the server
// keeps, its queue was full, and took in no more of the audio of the moment than the reader made room for by then,
// which a server that is slow itself may do long after the reader ran again; what it had yet to put into the queue is
// of the moment.
std::int64_t StreamLoss::momentHeldAt(Instant answered, std::int64_t coming) const {
    const auto fragment = framesIn(fragment_);
    const auto sinceResumed = framesIn(std::max(answered - resumed_->at, Duration())) + fragment;
    if (!resumed_->pastKept)
        return sinceResumed;
    return std::min(sinceResumed, total_ - resumed_->received + fragment + coming);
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
// the audio of the moment waits until then, as does what has come of it after a hold-up longer than the server keeps,
// whether the server has answered since or not.
std::int64_t StreamLoss::heardBy(Instant now) const {
    const auto heard = std::min(toldHeardBy(now), total_);
    if (!late_)
        return heard;
    if (resumed_ && resumed_->pastKept)
        return std::min(heard, keptOfHoldUp());
    return firstAccount_ ? std::min(heard, firstAccount_->newest) : heard;
}

// Asked as often as a stream is read, so the records of the last seconds are gone through from the newest: while the
// audio flows, that one alone tells that nothing is missing.
bool StreamLoss::isBehind(Instant now) const {
    if (!origin_ || (resumed_ && resumed_->givenUpOn && now <= *resumed_->givenUpOn))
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
// before the audio of the moment, whether that has arrived or not; what is still on its way counts as lateness until it
// comes.
std::optional<StreamLoss::Gap> StreamLoss::giveUpWaiting(Instant now) {
    if (!isBehind(now))
        return std::nullopt;
    if (resumed_ && resumed_->pastKept)
        return giveUpOnHoldUp(now);
    const auto told = toldHeardBy(now);
    const auto position = firstAccount_ ? std::min(firstAccount_->newest, told) : std::min(told, total_);
    return countLossOnGivingUp(now, position, told);
}

// Of a hold-up that outlasted what the server keeps, all that it kept is on its way, however little of it the server
// has told of yet, and what it dropped lies between that and the audio from when the reader ran again: a moment before
// what it kept ends costs nothing yet, and leaves the hold-up to be judged by what comes later; a moment after it, in
// what was dropped, counts all that was dropped, as the hold-up is judged once.
std::optional<StreamLoss::Gap> StreamLoss::giveUpOnHoldUp(Instant now) {
    const auto kept = keptOfHoldUp();
    if (heardOnTheClock(now) <= kept) {
        noteHeard(now, heardOnTheClock(now));
        resumed_->givenUpOn = std::max(resumed_->givenUpOn.value_or(now), now);
        return std::nullopt;
    }
    const auto until = std::max(now, resumed_->at);
    return countLossOnGivingUp(until, kept, std::max(toldHeardBy(until), kept));
}

// All that would have been heard by `now` and was not told is lost, but for more than the hold-up can have cost where
// the server has told nothing since: that much is on its way still.
std::optional<StreamLoss::Gap> StreamLoss::countLossOnGivingUp(Instant now, std::int64_t position, std::int64_t told) {
    auto lost = std::max<std::int64_t>(heardOnTheClock(now) - told, 0);
    auto onItsWay = std::max<std::int64_t>(told - total_, 0);
    if (resumed_ && resumed_->mostLost && !firstAccount_ && *resumed_->mostLost < lost) {
        onItsWay += lost - *resumed_->mostLost;
        lost = *resumed_->mostLost;
    }
    usualLag_ = usualLag_.value_or(0) + onItsWay;
    const auto gap = countLoss(position, lost);
    noteHeard(now, told + lost);
    if (gap.frames == 0)
        return std::nullopt;
    return gap;
}

// Of all since the first audio, what would have been heard by `now` at the usual lag.
std::int64_t StreamLoss::heardOnTheClock(Instant now) const {
    return framesIn(now - *origin_) - usualLag_.value_or(0);
}

// What the server kept of a hold-up that outlasted what it keeps ends at least where each of these tells, and the
// latest of them stands. The audio of the moment begins no earlier than a fragment before the reader ran again, so of
// all that the arrivals and the accounts tell had been heard, what was heard by then was kept. A full queue holds what
// the server keeps from the last audio received before the hold-up, less a fragment that it had begun; the server's
// first account tells it better, as the server may keep more than it says, on its way to the reader.
std::int64_t StreamLoss::keptOfHoldUp() const {
    const auto fragment = framesIn(fragment_);
    auto end = std::max(toldHeardBy(resumed_->at) - fragment, resumed_->received);
    if (firstAccount_)
        return std::max(end, firstAccount_->newest);
    if (kept_)
        end = std::max(end, resumed_->received + *kept_ - fragment);
    return end;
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
