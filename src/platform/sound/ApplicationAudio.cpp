#include "platform/sound/ApplicationAudio.h"

#include "base/Error.h"
#include "base/Log.h"
#include "platform/sound/SoundMatch.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace orvane {

namespace {

// Silence is declared this late, which leaves room for the first audio of a playback that begins.
constexpr Duration silenceDelay = 100ms;
// A playback that moves to another output ends its stream, and is opened again at the next listing.
constexpr Duration listingInterval = 250ms;
// A stream's first audio comes sooner after it is opened, unless the thread receiving it is held up meanwhile.
constexpr Duration firstAudioDelay = 1s;
// A longer time between two polls held up the reader.
constexpr Duration longestPollGap = 1s;
// A monitor stands in for this much more on each side of what may have played unheard, which its playbacks' streams
// may have missed the edges of, and for the first audio of a stream opened late to arrive.
constexpr Duration bridgeMargin = 200ms;
// The server's thread may tell of a playback this long after it last looked at the clock, even where it was not held up
// meanwhile.
constexpr Duration newsDelay = 50ms;
// The track waits this long at most for the server to tell of a playback that it has told began, which may have begun
// in a stop and be heard through its output's monitor until its stream is open.
constexpr Duration longestQuestion = 1s;
// A stream that follows on from a monitor is laid as late as that monitor once each has arrived for this long, five of
// their fragments.
constexpr Duration alignmentTime = 100ms;
// Until then the track is taken no further than this before the hand-over, where the stream may move later unheard:
// for this long at most after the stream's first audio, as the monitor may first have to tell what the server dropped
// of it in a stop, which a stream waits for no longer than it holds back its audio.
constexpr Duration handOverLead = 50ms;
constexpr Duration longestHandOverWait = RecordStream::catchUpLimit + 1s;
// A stream's first audio is laid by its arrival, which a thread busy with the backlog of a stop, on a busy machine,
// takes in a few tenths of a second late without being held up; the stream then moves earlier by as much.
constexpr Duration longestHandOverMove = 500ms;
// A change of an output's volume that the server told of late is looked for in what its monitor heard this long at most
// from the earliest moment that the news may be of.
constexpr Duration longestGainSearch = 2s;
// Where the track goes over from one of them to the other, what the two heard of the moments just before is compared,
// this long, and the one heard after is moved to go on in step with the other by at most this much. The track waits
// this long before the splice for the frames to arrive.
constexpr Duration spliceWindow = 20ms;
constexpr Duration spliceReach = 10ms;
constexpr Duration spliceLead = spliceWindow + spliceReach;
// A stream's audio that is not silent this long before where it leaves off ends in sound.
constexpr Duration endInSound = 1ms;

} // namespace

ApplicationAudio::ApplicationAudio(std::shared_ptr<SoundServer> server, std::optional<SoundApplication> application,
                                   Instant origin, std::int64_t unheardBefore)
    : server_(std::move(server)),
      application_(std::move(application)),
      origin_(origin),
      unheardBefore_(unheardBefore),
      lastPoll_(origin),
      previousPoll_(origin) {
    if (server_)
        listen();
    for (auto& input : inputs_)
        input.atStart = true;
}

std::int64_t ApplicationAudio::frameAt(Instant moment) const {
    return framesIn(moment - origin_, format.sampleRate);
}

Instant ApplicationAudio::instantAt(std::int64_t frame) const {
    return origin_ + durationOf(frame, format.sampleRate);
}

// A sleeping output's monitor and a paused playback's stream give nothing until they play.
bool ApplicationAudio::awaitsFirstAudio(const Input& input) {
    return input.atStart && !input.audio.heardSince() && !input.audio.hasEnded() && !input.playback.paused &&
           !input.audio.sleptUntil();
}

bool ApplicationAudio::awaitsFirstAudio() const {
    return std::ranges::any_of(inputs_, [](const Input& input) { return awaitsFirstAudio(input); });
}

Instant ApplicationAudio::heardByAllSince() const {
    auto since = origin_;
    for (const auto& input : inputs_)
        if (input.atStart && input.audio.heardSince())
            since = std::max(since, *input.audio.heardSince());
    return since;
}

void ApplicationAudio::countFirstAudioLateSince(Instant since) {
    for (const auto& input : inputs_)
        if (!input.output && awaitsFirstAudio(input))
            unbridgedBeginnings_.push_back({.playback = input.playback.index, .since = since, .lateAtStart = true});
}

void ApplicationAudio::poll(Instant now) {
    previousPoll_ = std::exchange(lastPoll_, now);
    for (auto& input : inputs_) {
        input.audio.poll(now);
        judgeEnd(input);
        placeGains(input);
    }
    if (besides_)
        besides_->poll(now);
    endBeginningBridges();
    countMutedStretches(changesToldUntil_);
    alignHandOvers();
    alignSplices();
    countUnbridgedBeginnings();
    // Once every playback that a stop ended has been judged, and its monitor asked to stand in.
    for (auto& input : inputs_)
        if (input.output)
            countBridgedLoss(input);
    inputs_.remove_if([this](Input& input) {
        const bool done = input.audio.hasEnded() && input.audio.track().end() <= position_;
        lostByEnded_ += done && !input.output ? input.audio.lostFrames() : 0;
        return done;
    });
    if (!server_)
        return;
    adoptWatched();
    const auto toldUntil = changesToldUntil();
    const auto changes = server_->changeCount();
    if (std::exchange(listedChanges_, changes) != changes || now - lastListing_ >= listingInterval || streamEnded_) {
        lastListing_ = now;
        followPlaybacks();
    }
    changesToldUntil_ = toldUntil;
    askedSince_ = watch_->isAsking() ? std::optional(askedSince_.value_or(now)) : std::nullopt;
    const SoundServer::Lock lock(*server_);
    newsMayBeOf_ = server_->lastTimelyLook(lock) - newsDelay;
}

// The server's thread tells from now on only of what happened since a moment before its last look at the clock on
// time, as far as the track goes: a stop is told as the thread runs again, before it looks at the clock on time. The
// outputs listed after this know all that it told before.
std::int64_t ApplicationAudio::changesToldUntil() const {
    const SoundServer::Lock lock(*server_);
    return frameAt(server_->lastTimelyLook(lock) - newsDelay);
}

// A stretch waits for a moment after the sound thread's next look at the clock on time, a beat or two, which the end
// of the recording may come before; as it may the poll that judges a playback whose end the server told meanwhile.
// What lies after the track's end is not in the recording.
void ApplicationAudio::settle(Instant now) {
    if (!server_)
        return;
    poll(now);
    if (mutedStretches_.empty())
        return;
    const auto listedAfter = std::exchange(outputsListedAt_, systemClock()->now());
    for (const auto& output : outputs(*server_))
        if (auto* monitor = monitorTaken(output.index))
            noteGains(*monitor, output, listedAfter);
    for (auto& input : inputs_)
        placeGains(input, false);
    for (auto& stretch : mutedStretches_)
        stretch.until = std::min(stretch.until, position_);
    std::erase_if(mutedStretches_, [](const MutedStretch& stretch) { return stretch.from >= stretch.until; });
    countMutedStretches(std::numeric_limits<std::int64_t>::max());
}

void ApplicationAudio::follow(std::shared_ptr<SoundServer> server) {
    // What the server that has gone told of its thread goes with it.
    for (auto& input : inputs_) {
        input.audio.close();
        input.judged = true;
    }
    watch_.reset();
    listedOnce_ = false;
    separate_.clear();
    othersUntil_.clear();
    bridges_.clear();
    handOvers_.clear();
    splicesDone_.clear();
    unbridgedBeginnings_.clear();
    mutedStretches_.clear();
    endedStreams_.clear();
    streamEnded_ = false;
    besides_.reset();
    askedSince_.reset();
    newsMayBeOf_.reset();
    server_ = std::move(server);
    listedChanges_.reset();
    if (server_)
        listen();
}

// The outputs' monitors are opened at once, as the watch is, and not at the first poll, which a busy machine may bring
// late: what the whole system plays until then would go unheard. A server that fails to answer now is looked at again
// at the next poll, which tells that it has gone.
void ApplicationAudio::listen() {
    watch_ = std::make_unique<PlaybackWatch>(server_, application_, format);
    if (application_)
        besides_ = std::make_unique<OthersOnOutputs>(server_, format);
    try {
        followPlaybacks();
    } catch (const Error<SoundError>&) {
        listedOnce_ = false;
    }
}

void ApplicationAudio::followPlaybacks() {
    // After the first listing, one that the watch has not told of yet began since the last listing, and is told of
    // late only after a hold-up of the server's thread. Those of the first listing were there before we listened, and
    // went unheard only for as long as the reader was held up before it looked.
    const bool first = !std::exchange(listedOnce_, true);
    // Those followed before the listing is asked are in it unless they have gone. The watch may open a stream while we
    // wait for the server, on a playback that began after the listing was made: that one is left to its stream's end.
    const auto followedBefore = inputs_.size();
    const auto listed = playbacks(*server_);
    followOutputs();
    noteOthers(listed);
    // The watch asked about a new playback before we listed it, so the stream that it opened is there by now.
    adoptWatched();
    std::size_t rank = 0;
    for (auto& input : inputs_) {
        if (rank++ < followedBefore && !input.output &&
            std::ranges::find(listed, input.playback.index, &Playback::index) == listed.end())
            input.audio.close();
        judgeEnd(input);
    }
    for (const auto& playback : listed) {
        const auto open = std::ranges::find_if(inputs_, [&](const Input& input) {
            return !input.output && input.playback.index == playback.index && !input.audio.hasEnded();
        });
        if (open != inputs_.end())
            open->playback = playback;
        else if (!application_ || playback.application == application_) {
            // One of which the watch has news is left to the stream that it opened then.
            if (auto stream = watch_->openUnlessTold(playback)) {
                openInput(playback, std::move(stream), first ? firstLookLate() : lateNews());
                if (const auto ended = endedStreams_.extract(playback.index))
                    bridgeMove(inputs_.back(), ended.mapped().leftOff);
            }
        }
    }
    followMovedAway(listed);
    streamEnded_ = false;
}

// A playback that moved and ended before it was listed again played on its new output until it went, as the server
// told of it: a playback that ends where it played tells of no other output.
void ApplicationAudio::followMovedAway(const std::vector<Playback>& listed) {
    std::vector<std::tuple<std::uint32_t, std::int64_t, Instant>> movedAway;
    std::erase_if(endedStreams_, [&](const auto& ended) {
        if (std::ranges::find(listed, ended.first, &Playback::index) != listed.end())
            return false;
        const SoundServer::Lock lock(*server_);
        const auto news = server_->playbackNews(lock, ended.first);
        if (news && news->output && news->goneAt && ended.second.output && news->output != ended.second.output)
            movedAway.emplace_back(*news->output, ended.second.leftOff, *news->goneAt);
        return true;
    });
    for (const auto& [output, leftOff, goneAt] : movedAway)
        bridgeMovedAway(output, leftOff, goneAt);
}

// An output's monitor goes on while playbacks begin and end, so that the server keeps all that plays through a stop of
// the process, as it does for a microphone, where a playback that ends in the stop takes what the server held for its
// own stream along. Once this program or a relay plays on an output, its monitor would hear that too: it is let go of
// from when that playback began, and can stand in for none of the output's playbacks from then on.
void ApplicationAudio::followOutputs() {
    const auto leftOutSince = watch_->takeLeftOut();
    const auto listedAfter = std::exchange(outputsListedAt_, systemClock()->now());
    const auto listed = outputs(*server_);
    if (besides_)
        besides_->noteOutputs(listed);
    for (const auto& output : listed) {
        const auto monitor = std::ranges::find_if(
            inputs_, [&](const Input& input) { return input.output == output.index && !input.audio.hasEnded(); });
        if (output.playsOurs && besides_)
            besides_->forget(output.index);
        if (output.playsOurs && separate_.insert(output.index).second && monitor != inputs_.end()) {
            const auto since = std::min(leftOutSince.value_or(lastPoll_), lastPoll_);
            monitor->audio.closeAt(since);
            monitor->judged = true;
            stopBridging(output.index, since);
        } else if (!separate_.contains(output.index) && monitor == inputs_.end()) {
            openInput({}, std::make_unique<RecordStream>(server_, output, format), std::nullopt, output.index);
            inputs_.back().gains = {{position_, output.monitorGain}};
            inputs_.back().newsNoted = output.news.empty() ? 0 : output.news.back().number;
        } else if (monitor != inputs_.end()) {
            noteGains(*monitor, output, listedAfter);
        }
    }
}

// The change came after the last listing, when the server told of it, unless that news came only after its answer to
// that listing. The monitor heard it within the time that the news may be of, a moment more on each side, as its own
// audio may come a moment earlier or later than the news.
void ApplicationAudio::noteGains(Input& monitor, const Output& output, Instant listedAfter) {
    for (const auto& news : output.news)
        if (news.number > monitor.newsNoted) {
            noteGain(monitor, news.gain, news.change, listedAfter);
            monitor.newsNoted = news.number;
        }
    noteGain(monitor, output.monitorGain, output.changedAt, listedAfter);
}

void ApplicationAudio::noteGain(Input& monitor, const MonitorGain& gain,
                                const std::optional<SoundServer::OutputChange>& change, Instant listedAfter) {
    if (monitor.gains.back().gain == gain)
        return;
    const auto now = systemClock()->now();
    const auto changedAt = std::clamp(change ? change->at : listedAfter, listedAfter, now);
    const auto since = std::clamp(change ? change->since : listedAfter, listedAfter, changedAt);
    const auto told = std::clamp(change ? change->until : listedAfter, changedAt, now);
    const auto frameOf = [&](Instant moment) { return std::max(frameAt(moment), position_); };
    const auto from = frameOf(changedAt);
    // The gain that it follows on from is kept, also where it is heard for none of the frames still to be taken.
    std::erase_if(monitor.gains, [&](const Input::Gain& gain) { return gain.from > from; });
    const auto earliest = std::min(std::max(frameOf(since - newsDelay), monitor.gains.back().from), from);
    const auto until = std::max(frameOf(std::min(told + newsDelay, since + longestGainSearch)), from);
    monitor.gains.push_back({from, gain, std::pair{earliest, until}});
}

// The track waits at each change until the monitor has heard past it, unless the monitor's audio does not flow, or
// comes no further within a second.
void ApplicationAudio::placeGains(Input& monitor, bool waiting) const {
    auto& gains = monitor.gains;
    const auto& track = monitor.audio.track();
    const auto margin = framesIn(gainChangeMargin, format.sampleRate);
    for (std::size_t at = 1; at < gains.size(); ++at) {
        auto& gain = gains[at];
        if (!gain.within)
            continue;
        const auto [from, until] = *gain.within;
        monitor.audio.readUntil(until + margin);
        const bool waitedLong = position_ >= from - framesIn(spliceLead, format.sampleRate) &&
                                lastPoll_ - origin_ - durationOf(until, format.sampleRate) >= firstAudioDelay;
        if (waiting && track.end() < until + margin && monitor.audio.isFlowing() && !waitedLong)
            return;
        const auto earliest = std::max({from, gains[at - 1].from, position_});
        gain.from =
            std::max(placeGainChange(track.untaken(), track.position(), format.sampleRate,
                                     {earliest, std::max(until, earliest), gain.from, gains[at - 1].gain, gain.gain}),
                     earliest);
        gain.within.reset();
    }
}

bool ApplicationAudio::isMutedAt(const Input& monitor, std::int64_t frame) {
    const auto after = std::ranges::find_if(monitor.gains, [&](const Input::Gain& gain) { return gain.from > frame; });
    return after != monitor.gains.begin() && !std::prev(after)->gain;
}

bool ApplicationAudio::isMutedSince(const Input& monitor, std::int64_t frame) {
    for (std::size_t at = 0; at < monitor.gains.size(); ++at)
        if (!monitor.gains[at].gain && (at + 1 == monitor.gains.size() || monitor.gains[at + 1].from > frame))
            return true;
    return false;
}

bool ApplicationAudio::isMonitored(std::optional<std::uint32_t> output, Instant since) const {
    if (!output || separate_.contains(*output))
        return false;
    const auto others = othersUntil_.find(*output);
    return !application_ || others == othersUntil_.end() || others->second <= since;
}

ApplicationAudio::Input* ApplicationAudio::monitorOf(std::optional<std::uint32_t> output, Instant since) {
    const auto monitor = std::ranges::find_if(inputs_, [&](const Input& input) {
        return isMonitored(output, since) && input.output == output && !input.audio.hasEnded();
    });
    return monitor == inputs_.end() ? nullptr : &*monitor;
}

// Of one program, the outputs on which another program plays, as listed: one that a listing no longer finds there may
// have played until then, in a stop that ended it too.
void ApplicationAudio::noteOthers(const std::vector<Playback>& listed) {
    if (!application_)
        return;
    std::set<std::uint32_t> playing;
    for (const auto& playback : listed) {
        if (playback.application == application_ || !playback.output)
            continue;
        playing.insert(*playback.output);
        // One of which the watch has news is heard through the stream that it opened then.
        if (!separate_.contains(*playback.output) && !besides_->hears(playback.index))
            if (auto stream = watch_->openUnlessTold(playback))
                besides_->hear(playback, std::move(stream));
    }
    const auto now = systemClock()->now();
    for (auto& [output, until] : othersUntil_)
        if (until == Instant::max() && !playing.contains(output))
            until = now;
    for (const auto output : playing)
        othersUntil_[output] = Instant::max();
}

// From when the watch told of another program's playback, its output's monitor no longer holds the followed program
// alone; nor does any, where a playback went before the server said whose it was and where it played.
void ApplicationAudio::adoptOthers() {
    for (auto& [output, since, index, stream] : watch_->takeOthers()) {
        if (output)
            othersUntil_[*output] = Instant::max();
        if (output && !separate_.contains(*output))
            besides_->hear({.index = index, .output = output}, std::move(stream));
        for (const auto each : output ? std::vector{*output} : monitoredOutputs())
            stopBridging(each, since - newsDelay);
    }
}

void ApplicationAudio::mayHavePlayedBeside(const SoundServer::HoldUp& unheard) {
    for (const auto output : monitoredOutputs()) {
        auto& until = othersUntil_[output];
        until = std::max(until, unheard.until + bridgeMargin);
        stopBridging(output, unheard.since - bridgeMargin);
    }
}

std::vector<std::uint32_t> ApplicationAudio::monitoredOutputs() const {
    std::vector<std::uint32_t> monitored;
    for (const auto& input : inputs_)
        if (input.output && !input.audio.hasEnded())
            monitored.push_back(*input.output);
    return monitored;
}

// The monitor holds what was played on its output from when it was opened, and nothing of it while the output is
// muted.
void ApplicationAudio::bridge(std::optional<std::uint32_t> output, const SoundServer::HoldUp& unheard) {
    auto* const monitor = monitorOf(output, unheard.since - bridgeMargin);
    if (!monitor)
        return countUnheard(unheard);
    if (isMutedSince(*monitor, frameAt(unheard.since - bridgeMargin))) {
        logWarning("sound", "its output is muted, so that what a playback played in a stop of this program is lost");
        return countUnheard(unheard);
    }
    // What was taken already went without it.
    const auto heldSince = std::max(monitor->audio.openedAt(), instantAt(position_));
    if (unheard.since < heldSince)
        countUnheard({unheard.since, std::min(heldSince, unheard.until)});
    standIn(*monitor, unheard);
    // A mute in the stop is told only once the thread runs again, which may be after this: where the monitor heard
    // nothing, what it stands in for is lost.
    mutedStretches_.push_back({*monitor->output, frameAt(unheard.since), frameAt(unheard.until), false, true});
    if (monitor->lostPending > 0 && monitor->lostSeenAt >= unheard.since)
        lostByBridges_ += std::exchange(monitor->lostPending, 0);
}

// Where the track has been taken past the moment before `span` that the monitor would stand in from, as when the stop
// was told of only once the reader had come up to it, the monitor takes over a moment after the next frame to be taken
// instead, so that what both heard before the splice is still there to compare; but no later than `span` begins, from
// which only the monitor may hold what played.
void ApplicationAudio::standIn(const Input& monitor, const SoundServer::HoldUp& span) {
    const auto wanted = frameAt(std::max(span.since - bridgeMargin, monitor.audio.openedAt()));
    const auto comparable = std::min(position_ + framesIn(spliceLead, format.sampleRate), frameAt(span.since));
    const auto until = std::max(span.until, lastPoll_) + bridgeMargin;
    bridges_.push_back({*monitor.output, std::max({wanted, comparable, position_}), frameAt(until)});
}

// Where the server dropped audio of a monitor that stands in, or soon will for the stop that it dropped it in, that is
// lost. Elsewhere the playbacks' own streams tell what they lost.
void ApplicationAudio::countBridgedLoss(Input& monitor) {
    const auto lost = monitor.audio.lostFrames() - std::exchange(monitor.lostSeen, monitor.audio.lostFrames());
    if (lost <= 0)
        return;
    if (std::ranges::any_of(bridges_, [&](const Bridge& bridge) { return bridge.output == monitor.output; })) {
        lostByBridges_ += lost;
    } else {
        // By the clock, as the poll may have looked at it before a stop.
        monitor.lostPending += lost;
        monitor.lostSeenAt = systemClock()->now();
    }
}

bool ApplicationAudio::isHeardBy(std::uint32_t playback, Instant moment) const {
    const auto* input = streamOf(playback);
    const auto heardSince = input ? input->audio.heardSince() : std::nullopt;
    return heardSince && *heardSince <= moment;
}

const ApplicationAudio::Input* ApplicationAudio::streamOf(std::uint32_t playback) const {
    const auto latest = std::ranges::find_if(inputs_.rbegin(), inputs_.rend(), [&](const Input& input) {
        return !input.output && input.playback.index == playback;
    });
    return latest == inputs_.rend() ? nullptr : &*latest;
}

ApplicationAudio::Input* ApplicationAudio::streamOf(std::uint32_t playback) {
    return const_cast<Input*>(std::as_const(*this).streamOf(playback));
}

// From `since` on, the monitor of `output` has gone.
void ApplicationAudio::stopBridging(std::uint32_t output, Instant since) {
    const auto from = std::max(frameAt(since), position_);
    for (auto& bridge : bridges_) {
        if (bridge.output != output || bridge.until <= from)
            continue;
        const auto stopped = instantAt(std::max(bridge.from, from));
        // The rest of a playback's beginning is its own stream's to hear, as where no monitor could stand in: none of
        // it once that stream has heard it. After a stream's end nothing is known to have gone.
        if (bridge.beginningOf) {
            if (!isHeardBy(*bridge.beginningOf, stopped))
                unbridgedBeginnings_.push_back({*bridge.beginningOf, stopped, bridge.toldLate, output});
        } else if (!bridge.endOf) {
            countUnheard({stopped, instantAt(bridge.until)});
        }
        bridge.until = std::max(bridge.from, from);
        bridge.untilHeardOf.reset();
    }
}

// A playback whose stream ended once the server's thread had been held up after its audio may have played on past
// what the server kept for us, which goes with the playback, until the news of its end: in the time that the thread
// could not run, as that thread saw it, whichever thread comes to it and however late. Where its audio ends is the
// stream's own record, made as it arrived, and not where the reader placed it, which a stop between the two moves.
// Without audio, or where its first audio came only after a hold-up that began once it was open, it may have played
// unheard from when its stream was opened.
void ApplicationAudio::judgeEnd(Input& input) {
    // A monitor that ends leaves each playback's own stream to be judged.
    if (!input.audio.hasEnded() || std::exchange(input.judged, true) || !server_ || input.output)
        return;
    endedStreams_[input.playback.index] = {input.audio.track().end(), input.playback.output};
    streamEnded_ = true;
    const auto openedAt = input.audio.openedAt();
    const auto heardSince = input.audio.heardSince();
    const SoundServer::Lock lock(*server_);
    const bool untold = !heardSince || (*heardSince - openedAt > firstAudioDelay &&
                                        server_->holdUpBetween(lock, openedAt, *heardSince));
    const auto heardUntil = untold ? openedAt : std::max(*input.audio.heardUntil(), openedAt);
    if (const auto holdUp = server_->holdUpBetween(lock, heardUntil, *input.audio.endedAt()))
        bridge(input.playback.output, *holdUp);
    bridgeEnd(input);
}

// The server lets go of what it has not sent yet of a playback's stream as the playback ends: on a busy machine, where
// it sends the backlog of a stop of this program on the other streams first, the playback's last fragments. Nothing
// tells of that but the sound that the stream ends in, which a playback that plays out ends in silence: the monitor,
// which goes on, holds what followed. Where no monitor can stand in, nothing tells whether anything went, and nothing
// counts as lost.
void ApplicationAudio::bridgeEnd(const Input& input) {
    const auto& track = input.audio.track();
    const auto leftOff = track.end();
    const auto tail = std::min(std::ssize(track.untaken()), framesIn(endInSound, format.sampleRate) * format.channels);
    if (leftOff <= position_ || std::ranges::all_of(track.untaken().last(static_cast<std::size_t>(tail)),
                                                    [](float sample) { return sample == 0.0f; }))
        return;
    const auto leftOffAt = instantAt(leftOff);
    const auto* monitor = monitorOf(input.playback.output, leftOffAt - bridgeMargin);
    if (!monitor || isMutedSince(*monitor, leftOff))
        return;
    if (!endLiesInStep(input, *monitor)) {
        logWarning("sound", "a playback's stream ended in sound, as where the server lets go of its last moments, but "
                            "its output's monitor lies out of step with it and would repeat what it played, so that "
                            "it does not stand in for them");
        return;
    }
    const auto until =
        std::max(leftOff + framesIn(bridgeMargin, format.sampleRate), frameAt(*input.audio.endedAt() + bridgeMargin));
    bridges_.push_back({.output = *monitor->output, .from = leftOff, .until = until, .endOf = input.playback.index});
}

// Each is laid along the clock by its own arrivals, and a pause of the output, as where the server suspends it, only
// once its own track has found that the audio after it came so much later: until then one may lie seconds earlier than
// the other, and the monitor would repeat what the stream played. The least of each one's lags since the stream's first
// audio tells how far apart they lie, as it does for a hand-over, once the monitor no longer waits to learn what the
// server dropped of it; the splice then lays them in step within its reach. A stream that follows on from the monitor
// after a stop is laid in step with it by its hand-over, which moves the stand-in with it; and a monitor that waits
// after a stop stands in as it does for the stop.
bool ApplicationAudio::endLiesInStep(const Input& stream, const Input& monitor) const {
    if (monitor.audio.isBehind() || std::ranges::any_of(handOvers_, [&](const HandOver& handOver) {
            return handOver.playback == stream.playback.index && isComparing(handOver);
        }))
        return true;
    const auto since = stream.audio.heardSince().value_or(stream.audio.openedAt());
    const auto streamLag = stream.audio.leastLagSince(since);
    const auto monitorLag = monitor.audio.leastLagSince(since);
    return !streamLag || !monitorLag || std::abs(*streamLag - *monitorLag) <= framesIn(spliceReach, format.sampleRate);
}

// Where the monitor stands in after the stream's end moves with it, until the track has come to it.
void ApplicationAudio::moveStream(Input& stream, std::int64_t frames) {
    stream.audio.moveUntaken(frames);
    for (auto& bridge : bridges_)
        if (bridge.endOf == stream.playback.index && bridge.from > position_) {
            bridge.from = std::max(bridge.from + frames, position_);
            bridge.until = std::max(bridge.until + frames, bridge.from);
        }
}

std::optional<SoundServer::HoldUp> ApplicationAudio::lateNews() const {
    const SoundServer::Lock lock(*server_);
    return server_->lateNews(lock);
}

std::optional<SoundServer::HoldUp> ApplicationAudio::firstLookLate() const {
    if (lastPoll_ - previousPoll_ <= longestPollGap)
        return std::nullopt;
    return SoundServer::HoldUp{previousPoll_, lastPoll_};
}

// The watch's news of a playback counts also where the listing found it first: only the watch knows how late it was.
void ApplicationAudio::adoptWatched() {
    adoptOthers();
    for (auto& [playback, stream, unheard, toldSlowSince] : watch_->take()) {
        const bool followed = std::ranges::any_of(inputs_, [&](const Input& input) {
            return !input.output && input.playback.index == playback.index && !input.audio.hasEnded();
        });
        if (stream && !followed) {
            openInput(playback, std::move(stream), unheard);
            bridgeBeginning(inputs_.back(), toldSlowSince);
        } else if (unheard && stream)
            bridge(playback.output, *unheard);
        else if (unheard)
            bridgeEverywhere(*unheard);
    }
}

// The server plays a new playback from its first frame while it tells of it, and the playback's stream, opened at the
// news, hears it only from when the server has it: on a busy machine the news, and that stream's first audio, come tens
// of milliseconds late. The output's monitor went on all the while, and stands in until then; not where the output
// slept until a moment before, as the playback may have woken it: the server plays on it only once it is awake, and
// the monitor comes back then at a moment of its own. Without a monitor that can stand in, as of one program where
// another plays on the same output, whose monitor holds that too, or of an output on which this program plays, a
// playback told of late may have played unheard from a moment before the news.
void ApplicationAudio::bridgeBeginning(const Input& input, std::optional<Instant> toldSlowSince) {
    bridgeUnheard(input, toldSlowSince.value_or(input.audio.openedAt()) - newsDelay, toldSlowSince.has_value(), false);
}

// A playback that moves plays on at once, also onto an output that the move woke: the monitor of that comes back at
// a moment of its own, and stands in for none of it. Nor does a monitor that has given no audio yet, although its
// output is awake: it holds a playback that moved there only from its first audio on.
void ApplicationAudio::bridgeUnheard(const Input& input, Instant since, bool toldLate, bool moved) {
    const auto* monitor = monitorOf(input.playback.output, since);
    const auto heard = monitor ? monitor->audio.heardSince() : std::nullopt;
    const auto from =
        std::max(since, monitor ? (moved ? heard.value_or(since) : monitor->audio.openedAt()) : Instant{});
    const auto slept = monitor ? monitor->audio.sleptUntil() : std::nullopt;
    // The whole system counts no beginning on an output that slept; one program does, as it did without a monitor.
    const bool woke = slept && *slept > from - firstAudioDelay;
    if (!monitor || (woke && (application_ || moved)) || (moved && !heard && !woke)) {
        const auto output = input.playback.output;
        const auto others = output ? othersUntil_.find(*output) : othersUntil_.end();
        const bool besideOthers = application_ && !woke && others != othersUntil_.end() && others->second > since;
        if (toldLate || besideOthers)
            unbridgedBeginnings_.push_back(
                {input.playback.index, since, toldLate, besideOthers ? output : std::nullopt, moved});
        return;
    }
    if (woke)
        return;
    if (moved)
        countBeforeHeld(since, from);
    bridges_.push_back({*monitor->output, std::max(frameAt(from), position_),
                        frameAt(input.audio.openedAt() + firstAudioDelay), input.playback.index, toldLate,
                        input.playback.index, moved});
}

// An output that renders ahead, as much hardware does, gives a monitor opened on it nothing of what it had rendered by
// then, and plays that out before the monitor's first audio. What a playback that moves there meanwhile plays until
// then, the server hands to no stream, nor to a stream opened on that playback before then, which gives its first
// audio only with the monitor's.
bool ApplicationAudio::holdsNothingYet(std::optional<std::uint32_t> output) const {
    const auto* monitor = output ? monitorTaken(*output) : nullptr;
    return monitor && !monitor->audio.hasEnded() && !monitor->audio.heardSince() && !monitor->audio.sleptUntil() &&
           !monitor->audio.isStarved();
}

// Where the monitor's first audio came only after the playback moved there, as on such an output, or on one added a
// moment ago whose monitor was opened later, what it played there until then is on no stream.
void ApplicationAudio::countBeforeHeld(Instant since, Instant from) {
    if (from <= since)
        return;
    logWarning("sound", "a playback moved to an output whose monitor heard it only later, so that what it played there "
                        "before is lost");
    countUnheard({since, from});
}

// What the track has been taken past already went unheard.
void ApplicationAudio::bridgeMove(const Input& input, std::int64_t leftOff) {
    if (leftOff < position_) {
        logWarning("sound", "a playback moved to another output, and what it played there before its stream was "
                            "opened again is lost");
        countUnheard({instantAt(leftOff), instantAt(position_)});
    }
    bridgeUnheard(input, instantAt(std::max(leftOff, position_)), true, true);
}

// Where the monitor cannot stand in, as of one program beside another there, or where this program plays, all of that
// counts as lost; where the output is muted, what the monitor did not hear does.
void ApplicationAudio::bridgeMovedAway(std::uint32_t output, std::int64_t leftOff, Instant goneAt) {
    if (leftOff < position_) {
        logWarning("sound", "a playback moved to another output and ended there, and what it played there before "
                            "the track came to it is lost");
        countUnheard({instantAt(leftOff), instantAt(position_)});
    }
    const auto since = instantAt(std::max(leftOff, position_));
    if (since >= goneAt)
        return;
    const auto* monitor = monitorOf(output, since);
    const auto held = monitor ? monitor->audio.heardSince() : std::nullopt;
    const auto slept = monitor ? monitor->audio.sleptUntil() : std::nullopt;
    if (!monitor || !held || (slept && *slept > since - firstAudioDelay)) {
        logWarning("sound", "a playback moved to another output and ended there, and no output's monitor can stand in "
                            "for it, so that what it played there is lost");
        return countUnheard({since, goneAt});
    }
    const auto from = std::min(std::max(since, *held), goneAt);
    countBeforeHeld(since, from);
    const auto until = frameAt(goneAt);
    bridges_.push_back({output, frameAt(from), until + framesIn(bridgeMargin, format.sampleRate)});
    mutedStretches_.push_back({output, frameAt(from), until, isMutedSince(*monitor, frameAt(from))});
}

// A paused playback, or one that stays silent, is not waited for. Where the output was muted, the monitor has none of
// the playback's beginning, which is lost where the server told of it late, as far as it was muted before the stream's
// first audio: told as it began, the playback's stream hears it from its first frame.
void ApplicationAudio::endBeginningBridges() {
    for (auto& bridge : bridges_) {
        if (!bridge.untilHeardOf)
            continue;
        const auto* input = streamOf(*bridge.untilHeardOf);
        const auto heardSince = input ? input->audio.heardSince() : std::nullopt;
        if (input && !heardSince && !input->audio.hasEnded() && !input->playback.paused &&
            lastPoll_ - input->audio.openedAt() < firstAudioDelay)
            continue;
        const auto playback = *std::exchange(bridge.untilHeardOf, std::nullopt);
        const auto heard = frameAt(heardSince.value_or(lastPoll_) + bridgeMargin);
        const auto earliest = std::max(bridge.from, position_);
        const auto* monitor = monitorTaken(bridge.output);
        if (heardSince && monitor && !heardBefore(*monitor, *heardSince)) {
            bridge.until = earliest;
            continue;
        }
        bridge.until = std::clamp(heard, earliest, std::max(bridge.until, earliest));
        if (heardSince && monitor)
            handOvers_.push_back({playback, bridge.output, bridge.until, *heardSince,
                                  monitor->audio.isBehind() ? std::nullopt : heardSince});
        if (bridge.toldLate && heardSince && monitor)
            mutedStretches_.push_back(
                {bridge.output, bridge.from, frameAt(*heardSince), isMutedSince(*monitor, bridge.from)});
        if (!heardSince && input && !input->audio.hasEnded() && !input->playback.paused)
            leaveToTheStream(bridge, playback);
    }
}

// An output that renders ahead, as much hardware does, holds back a playback that begins there before its monitor's
// first audio until it has played out what it rendered before, and the playback's stream then hears it from its first
// frame: the monitor's first audio, which comes a fragment later, leaves those first moments out. A monitor that had
// heard nothing by the stream's first audio holds nothing of the beginning that the stream does not.
bool ApplicationAudio::heardBefore(const Input& monitor, Instant moment) {
    const auto since = monitor.audio.heardSince();
    return since && *since < moment;
}

// A stream whose first audio comes later than the monitor waits for, as where the thread receiving it is busy, misses
// what the playback played after the bridge: where the news of it came late, or it moved, that counts as lost once that
// audio has come, as it does where no monitor stands in; and where the output was muted, what the monitor did not hear
// of the bridge.
void ApplicationAudio::leaveToTheStream(const Bridge& bridge, std::uint32_t playback) {
    const auto* monitor = monitorTaken(bridge.output);
    if (bridge.toldLate && monitor)
        mutedStretches_.push_back({bridge.output, bridge.from, bridge.until, isMutedSince(*monitor, bridge.from)});
    unbridgedBeginnings_.push_back(
        {.playback = playback, .since = instantAt(bridge.until), .toldLate = bridge.toldLate, .moved = bridge.moved});
}

void ApplicationAudio::countMutedStretches(std::int64_t toldUntil) {
    std::erase_if(mutedStretches_, [&](const MutedStretch& stretch) {
        // A mute in the stretch may be told after it, as after a stop or where the reader comes to the news late.
        if (stretch.until > toldUntil)
            return false;
        // A monitor that has gone since no longer tells where it was muted.
        const auto* monitor = monitorTaken(stretch.output);
        const auto muted = monitor              ? mutedWithin(*monitor, stretch.from, stretch.until)
                           : stretch.mayBeMuted ? FrameSpans{{stretch.from, stretch.until}}
                                                : FrameSpans{};
        if (!muted)
            return false;
        if (!muted->empty() && stretch.inAStop)
            logWarning("sound",
                       "its output is muted, so that what a playback played in a stop of this program is lost");
        else if (!muted->empty())
            logWarning("sound", "its output is muted, so that what a playback played before its stream was under way "
                                "may be lost");
        for (const auto& [from, until] : *muted)
            countUnheard({instantAt(from), instantAt(until)});
        return true;
    });
}

std::optional<ApplicationAudio::FrameSpans> ApplicationAudio::mutedWithin(const Input& monitor, std::int64_t from,
                                                                          std::int64_t until) {
    FrameSpans muted;
    const auto& gains = monitor.gains;
    for (std::size_t at = 0; at < gains.size(); ++at) {
        if (gains[at].within && gains[at].within->first < until)
            return std::nullopt;
        const auto next = at + 1 < gains.size() ? gains[at + 1].from : std::numeric_limits<std::int64_t>::max();
        const auto since = std::max(from, gains[at].from);
        const auto to = std::min(until, next);
        if (!gains[at].gain && since < to)
            muted.emplace_back(since, to);
    }
    return muted;
}

// The monitor and the stream were each laid along the clock by their own first audio, which a busy machine brings tens
// of milliseconds late: where the stream follows on from the monitor, a track laid earlier than the other would leave
// out the difference, and one laid later would repeat it. The least of each one's lags while the two arrive side by
// side tells how much later than the other it lies, which the lag of the stream's first audio alone does not.
// After a stop, the backlog of the monitor arrives later than the audio of the moment, and what the server dropped is
// in its lag until the audio of the moment tells that, which may take seconds, longer than a short clip plays: the
// monitor's lag counts from the first poll at which it is no longer behind, and the stream's from its first audio, as
// the stream recorded each arrival, so that what it dropped and told since is left out. Their frames up to the
// hand-over are the monitor's, so that the stream may move there unheard; but where the output is muted the stream is
// heard and the monitor is not, which then moves the other way, so that the two lie alike where it is unmuted again.
void ApplicationAudio::alignHandOvers() {
    const auto most = framesIn(longestHandOverMove, format.sampleRate);
    std::erase_if(handOvers_, [&](HandOver& handOver) {
        auto* input = streamOf(handOver.playback);
        auto* monitor = monitorTaken(handOver.output);
        if (!input || !monitor || monitor->audio.hasEnded() || handOver.until <= position_ || !isComparing(handOver))
            return true;
        if (monitor->audio.isBehind())
            handOver.monitorSince.reset();
        else if (!handOver.monitorSince)
            handOver.monitorSince = lastPoll_;
        const bool streamFlows = !input->audio.hasEnded();
        const bool streamHeard = !streamFlows || lastPoll_ - handOver.heardSince >= alignmentTime;
        const bool monitorHeard = handOver.monitorSince && lastPoll_ - *handOver.monitorSince >= alignmentTime;
        if (!streamHeard || !monitorHeard || (streamFlows && input->audio.isBehind()))
            return false;
        const auto streamLag = input->audio.leastLagSince(handOver.heardSince);
        const auto monitorLag = monitor->audio.leastLagSince(*handOver.monitorSince);
        if (!streamLag || !monitorLag)
            return false;
        // The one laid later has silence in front, in what is still to be taken before the hand-over.
        const auto room = std::min(std::max<std::int64_t>(handOver.until - position_, 0), most);
        if (isMutedAt(*monitor, position_))
            moveMonitor(*monitor, -std::clamp(*streamLag - *monitorLag, -room, most));
        else
            moveStream(*input, std::clamp(*streamLag - *monitorLag, -most, room));
        return true;
    });
}

// Also once the stream has ended, as a short clip's does long before the monitor after a stop has told what the
// server dropped; but not for longer than that may take.
bool ApplicationAudio::isComparing(const HandOver& handOver) const {
    return lastPoll_ - handOver.heardSince < longestHandOverWait;
}

std::vector<std::uint32_t> ApplicationAudio::bridgedOutputs() const {
    std::vector<std::uint32_t> outputs;
    for (const auto& bridge : bridges_)
        if (std::ranges::find(outputs, bridge.output) == outputs.end())
            outputs.push_back(bridge.output);
    return outputs;
}

std::vector<ApplicationAudio::BridgedSpan> ApplicationAudio::bridgedSpans(std::uint32_t output) const {
    std::vector<const Bridge*> bridges;
    for (const auto& bridge : bridges_)
        if (bridge.output == output)
            bridges.push_back(&bridge);
    std::ranges::sort(bridges, {}, &Bridge::from);
    std::vector<BridgedSpan> spans;
    for (const auto* bridge : bridges) {
        if (spans.empty() || bridge->from > spans.back().until)
            spans.push_back({bridge->from, bridge->until});
        auto& span = spans.back();
        span.until = std::max(span.until, bridge->until);
        span.settled = span.settled && !bridge->untilHeardOf;
    }
    return spans;
}

// Changes of its volume alone leave a monitor heard as before. One still to be found may lie anywhere from the start of
// the frames that it is looked for in.
std::pair<std::vector<ApplicationAudio::HeardSpan>, std::int64_t> ApplicationAudio::unmutedSpans(const Input& monitor) {
    std::vector<HeardSpan> spans;
    bool heard = false;
    bool muted = false;
    for (const auto& change : monitor.gains) {
        if (change.within)
            return {spans, change.within->first};
        if (change.gain && !heard)
            spans.push_back({change.from, std::numeric_limits<std::int64_t>::max(), muted});
        if (!change.gain && heard)
            spans.back().until = change.from;
        heard = change.gain.has_value();
        muted = muted || !heard;
    }
    return {spans, std::numeric_limits<std::int64_t>::max()};
}

// The monitor is heard where a bridge is over its output and the output is not muted: a mute or its end inside a bridge
// is a splice of its own.
std::vector<ApplicationAudio::Splice> ApplicationAudio::splicesAhead(std::uint32_t output) const {
    std::vector<Splice> splices;
    const auto* monitor = monitorTaken(output);
    if (!monitor)
        return splices;
    const auto [unmuted, knownUntil] = unmutedSpans(*monitor);
    for (const auto& bridged : bridgedSpans(output))
        for (const auto& heard : unmuted) {
            const auto from = std::max(bridged.from, heard.from);
            const auto until = std::min(bridged.until, heard.until);
            if (from >= until || until < position_)
                continue;
            if (from >= position_) {
                if (from >= knownUntil)
                    return splices;
                splices.push_back({output, from, true, heard.afterMute && from == heard.from});
            }
            if (until >= knownUntil || !bridged.settled)
                return splices;
            splices.push_back({output, until, false});
        }
    return splices;
}

// Splices a moment apart are laid in step one after the other, the next once the one before has been.
std::optional<ApplicationAudio::Splice> ApplicationAudio::nextSplice(std::uint32_t output) const {
    for (const auto& splice : splicesAhead(output))
        if (std::ranges::find(splicesDone_, splice) == splicesDone_.end())
            return splice;
    return std::nullopt;
}

std::optional<std::int64_t> ApplicationAudio::nextHandBack() const {
    std::optional<std::int64_t> next;
    for (const auto output : bridgedOutputs())
        for (const auto& splice : splicesAhead(output))
            if (!splice.toMonitor && (!next || splice.frame < *next))
                next = splice.frame;
    return next;
}

void ApplicationAudio::alignSplices() {
    std::erase_if(splicesDone_, [&](const Splice& splice) { return splice.frame < position_; });
    for (const auto output : bridgedOutputs())
        if (auto splice = nextSplice(output); splice && alignSplice(*splice))
            splicesDone_.push_back(*splice);
}

// The monitor and the playbacks' streams are each laid along the clock by their own arrivals, which leaves them a
// fraction of a millisecond apart at best: going over from one to the other at that, a tone would jump in phase, and
// click. Both hold the moments before the splice, where the one to be heard after it is not heard yet, and can move
// unheard: to go on from the frame that the other leaves off at. Of several playbacks on the output, the monitor
// follows on from their sum, and each follows on from the monitor. Where the output's mute ends, the monitor held
// nothing before, and the two are compared in the moments after the splice instead.
bool ApplicationAudio::alignSplice(Splice& splice) {
    const auto window = framesIn(spliceWindow, format.sampleRate);
    const auto reach = framesIn(spliceReach, format.sampleRate);
    if (splice.frame - window - reach < position_)
        return true;
    auto* monitor = monitorTaken(splice.output);
    std::vector<Input*> streams;
    for (auto& input : inputs_)
        if (!input.output && input.playback.output == splice.output)
            streams.push_back(&input);
    const auto compared = splice.afterMute ? splice.frame + window : splice.frame;
    const auto until = compared + reach;
    const auto arriving = [&](Input& input) {
        input.audio.readUntil(until);
        return !input.playback.paused && input.audio.isFlowing() && input.audio.track().end() < until;
    };
    bool waiting = arriving(*monitor);
    for (auto* stream : streams)
        waiting = arriving(*stream) || waiting;
    if (waiting ||
        ((!splice.toMonitor || splice.afterMute) &&
         std::ranges::any_of(handOvers_, [&](const HandOver& handOver) { return handOver.output == splice.output; })))
        return false;
    std::vector<float> earlier(static_cast<std::size_t>(window * format.channels));
    std::vector<float> later(static_cast<std::size_t>((window + 2 * reach) * format.channels));
    const auto offsetOf = [&](const Input& next) {
        std::ranges::fill(later, 0.0f);
        next.audio.track().copyInto(compared - window - reach, later);
        return offsetOfSameSound(earlier, later, format.channels, reach);
    };
    if (splice.toMonitor) {
        for (const auto* stream : streams)
            stream->audio.track().copyInto(compared - window, earlier);
        if (const auto offset = offsetOf(*monitor)) {
            moveMonitor(*monitor, -*offset);
            splice.frame = splice.afterMute ? std::max(splice.frame - *offset, position_) : splice.frame;
        }
    } else {
        monitor->audio.track().copyInto(compared - window, earlier);
        for (auto* stream : streams)
            if (const auto offset = offsetOf(*stream))
                moveStream(*stream, -*offset);
    }
    return true;
}

// The frames of a change that is still to be found are where the news puts it, and it is found in the frames as moved.
void ApplicationAudio::moveMonitor(Input& monitor, std::int64_t frames) {
    monitor.audio.moveUntaken(frames);
    for (auto& change : monitor.gains)
        if (!change.within && change.from > position_)
            change.from = std::max(change.from + frames, position_);
}

// As the bridges of beginnings, a playback that stays silent or paused is not waited for: told as it began to play,
// its stream hears it from its first frame.
void ApplicationAudio::countUnbridgedBeginnings() {
    std::erase_if(unbridgedBeginnings_, [&](const Beginning& beginning) {
        const auto* input = streamOf(beginning.playback);
        const auto heardSince = input ? input->audio.heardSince() : std::nullopt;
        if (input && !heardSince && !input->audio.hasEnded() && !input->playback.paused &&
            (lastPoll_ - input->audio.openedAt() < firstAudioDelay ||
             (beginning.moved && holdsNothingYet(input->playback.output))))
            return false;
        if (!heardSince)
            return true;
        bool ready = true;
        if (const auto played = playedUnheard(beginning, *input, ready)) {
            if (*played > 0) {
                logWarning("sound", "the server played a playback before its stream was under way, which its output's "
                                    "monitor holds beside other programs' sound, so that that much of it is lost");
                countUnheard({*heardSince - durationOf(*played, format.sampleRate), *heardSince});
            }
            return true;
        }
        if (!ready && lastPoll_ - *heardSince < firstAudioDelay)
            return false;
        if (beginning.moved) {
            logWarning("sound", "a playback moved to another output, and no output's monitor can stand in for it, so "
                                "that what it played there before its stream was under way may be lost");
            countUnheard({beginning.since, *heardSince});
        } else if (beginning.lateAtStart) {
            logWarning("sound", "a playback's stream gave its first audio only after the recording began, so that what "
                                "it played until then is lost");
            countUnheard({beginning.since, *heardSince});
        } else if (beginning.toldLate) {
            logWarning("sound", "the server told of a playback late, and no output's monitor can stand in for it, so "
                                "that what it played before its stream was under way may be lost");
            countUnheard({beginning.since, *heardSince});
        }
        return true;
    });
}

// It tells only where no other playback of this program plays there, and once the stream's first audio is read.
std::optional<std::int64_t> ApplicationAudio::playedUnheard(const Beginning& beginning, const Input& input,
                                                            bool& ready) const {
    ready = true;
    if (!beginning.besideOthersOn || !besides_)
        return std::nullopt;
    const auto output = *beginning.besideOthersOn;
    const bool followed = std::ranges::any_of(inputs_, [&](const Input& each) {
        return !each.output && &each != &input && each.playback.output == output && !each.audio.hasEnded();
    });
    const auto first = input.audio.firstAudio();
    if (std::ssize(first) < framesIn(OthersOnOutputs::matchTime, format.sampleRate) * format.channels &&
        !input.audio.hasEnded()) {
        ready = false;
        return std::nullopt;
    }
    return besides_->playedBefore(output, first, *input.audio.heardSince(), beginning.since, followed, ready);
}

// One that went before it was asked about may have played on any output.
void ApplicationAudio::bridgeEverywhere(const SoundServer::HoldUp& unheard) {
    if (application_ || !separate_.empty())
        countUnheard(unheard);
    if (application_)
        return mayHavePlayedBeside(unheard);
    for (const auto output : monitoredOutputs())
        bridge(output, unheard);
}

// A playback that the first look after a hold-up of the server's thread finds may have begun meanwhile, and what it
// played until its stream was open was never heard; unless the server told of it as it began, and a stream was open
// on it at once, as when the reader alone was held up.
void ApplicationAudio::openInput(const Playback& playback, std::unique_ptr<RecordStream> stream,
                                 std::optional<SoundServer::HoldUp> unheard, std::optional<std::uint32_t> output) {
    inputs_.push_back({playback, {std::move(stream), origin_, position_}, false, output});
    if (unheard)
        bridge(playback.output, *unheard);
}

// A time is counted once, however many playbacks began or ended in it.
void ApplicationAudio::countUnheard(const SoundServer::HoldUp& unheard) {
    const auto until = frameAt(unheard.until);
    const auto since = std::max({frameAt(unheard.since), unheardUntil_, std::int64_t{0}});
    const auto frames = std::max<std::int64_t>(until - since, 0);
    unheardFrames_ += frames;
    unheardUntil_ = std::max(unheardUntil_, until);
    if (frames > 0)
        logWarning("sound", "{:.2f} s of the system audio may have played unheard, {:.2f} s in all",
                   toSeconds(durationOf(frames, format.sampleRate)),
                   toSeconds(durationOf(unheardBefore_ + unheardFrames_, format.sampleRate)));
}

std::int64_t ApplicationAudio::end() const {
    return endOf([](const ClockedInput& audio) { return audio.track().end(); });
}

std::int64_t ApplicationAudio::arrivedEnd() const {
    return endOf(&ClockedInput::receivedEnd);
}

// A playback that the server has told of and not yet described may have begun in a stop, and its output's monitor is to
// stand in for it from then. So may one that it is still to tell of have begun since a moment before its thread's last
// look at the clock on time, which a busy machine brings later than the silence waited for: a bridge begins only where
// the track has not been taken yet.
std::int64_t ApplicationAudio::endOf(const std::function<std::int64_t(const ClockedInput&)>& endOfInput) const {
    if (askedSince_ && lastPoll_ - *askedSince_ < longestQuestion)
        return position_;
    auto end = frameAt(std::min(lastPoll_ - silenceDelay, newsMayBeOf_.value_or(lastPoll_)));
    for (const auto& input : inputs_) {
        if (!input.playback.paused && input.audio.isFlowing())
            end = std::min(end, application_ && input.output && !isMonitored(input.output, lastPoll_)
                                    ? bridgedEnd(input)
                                    : endOfInput(input.audio));
        // What the monitor heard after a change of its output's volume is not taken before the change is found, nor
        // the moments before it, as a mute or its end inside a bridge is a splice.
        const auto unplaced =
            std::ranges::find_if(input.gains, [](const Input::Gain& gain) { return gain.within.has_value(); });
        if (unplaced != input.gains.end())
            end = std::min(end, unplaced->within->first - framesIn(spliceLead, format.sampleRate));
    }
    // Until a stream that follows on from a monitor is laid in step with it.
    for (const auto& handOver : handOvers_)
        if (const auto lead = handOver.until - framesIn(handOverLead, format.sampleRate);
            lead >= position_ && isComparing(handOver))
            end = std::min(end, lead);
    // Until the frames around a splice have arrived, so that what follows it can be laid in step.
    for (const auto output : bridgedOutputs()) {
        const auto splice = nextSplice(output);
        if (!splice)
            continue;
        if (const auto lead = splice->frame - framesIn(spliceLead, format.sampleRate); lead >= position_)
            end = std::min(end, lead);
    }
    return std::max(position_, end);
}

// A track taken past what a monitor has delivered lays what comes next by its arrival, which after a stop is of the
// backlog: so the track waits for each monitor that may stand in, as of the whole system. Of one program, where another
// plays on its output, a monitor is heard only where it stood in before: the track waits for it only until then.
std::int64_t ApplicationAudio::bridgedEnd(const Input& monitor) const {
    std::int64_t until = 0;
    for (const auto& bridge : bridges_)
        if (bridge.output == monitor.output)
            until = std::max(until, bridge.until);
    const auto arrived = monitor.audio.receivedEnd();
    return arrived < until ? arrived : std::numeric_limits<std::int64_t>::max();
}

std::int64_t ApplicationAudio::receivedEnd() const {
    auto end = position_;
    for (const auto& input : inputs_)
        end = std::max(end, input.audio.receivedEnd());
    return end;
}

// What the server dropped of a monitor is lost only where it stands in.
std::int64_t ApplicationAudio::lostFrames() const {
    auto lost = lostByEnded_ + unheardFrames_ + lostByBridges_;
    for (const auto& input : inputs_)
        lost += input.output ? 0 : input.audio.lostFrames();
    return lost;
}

const ApplicationAudio::Input* ApplicationAudio::monitorTaken(std::uint32_t output) const {
    const Input* taken = nullptr;
    for (const auto& input : inputs_)
        if (input.output == output && (!taken || !input.audio.hasEnded()))
            taken = &input;
    return taken;
}

ApplicationAudio::Input* ApplicationAudio::monitorTaken(std::uint32_t output) {
    return const_cast<Input*>(std::as_const(*this).monitorTaken(output));
}

// Where the output was muted the monitor has nothing to give, and its playbacks' own streams are heard.
bool ApplicationAudio::markBridged(std::uint32_t output, std::int64_t frames) {
    const auto* monitor = monitorTaken(output);
    if (!monitor || std::ranges::none_of(bridges_, [&](const Bridge& bridge) {
            return bridge.output == output && bridge.from < position_ + frames && bridge.until > position_;
        }))
        return false;
    heardAs_.assign(static_cast<std::size_t>(frames), {});
    bool bridged = false;
    const auto& gains = monitor->gains;
    for (const auto& bridge : bridges_) {
        if (bridge.output != output)
            continue;
        for (std::size_t at = 0; at < gains.size(); ++at) {
            const auto next = at + 1 < gains.size() ? gains[at + 1].from : position_ + frames;
            const auto from = std::clamp<std::int64_t>(std::max(bridge.from, gains[at].from) - position_, 0, frames);
            const auto until = std::clamp<std::int64_t>(std::min(bridge.until, next) - position_, 0, frames);
            if (from >= until || !gains[at].gain)
                continue;
            const auto& gain = *gains[at].gain;
            std::fill(heardAs_.begin() + from, heardAs_.begin() + until, std::array{1 / gain[0], 1 / gain[1]});
            bridged = true;
        }
    }
    return bridged;
}

// A monitor is heard only where it stands in for its output, and that output's playbacks only where it does not; it is
// read all the same, as it goes on.
void ApplicationAudio::takeFrom(Input& input, std::span<float> mix) {
    const auto frames = std::ssize(mix) / format.channels;
    const auto output = input.output ? input.output : input.playback.output;
    if (!output || !markBridged(*output, frames)) {
        if (!input.output)
            return input.audio.takeInto(mix);
        taken_.assign(mix.size(), 0.0f);
        return input.audio.takeInto(taken_);
    }
    taken_.assign(mix.size(), 0.0f);
    input.audio.takeInto(taken_);
    static_assert(format.channels == 2);
    for (std::size_t frame = 0; frame < heardAs_.size(); ++frame)
        for (std::size_t channel = 0; channel < 2; ++channel) {
            const auto gain = heardAs_[frame][channel];
            const auto at = frame * 2 + channel;
            mix[at] += input.output ? taken_[at] * gain : gain == 0 ? taken_[at] : 0.0f;
        }
}

void ApplicationAudio::takeInto(std::span<float> mix) {
    std::ranges::fill(mix, 0.0f);
    for (auto& input : inputs_)
        takeFrom(input, mix);
    position_ += std::ssize(mix) / format.channels;
    // What the server dropped of a monitor is learned as the monitor is read, also while the backlog of a hold-up is
    // taken without a poll in between: it is judged before the bridges that the track has passed go.
    for (auto& input : inputs_)
        if (input.output)
            countBridgedLoss(input);
    std::erase_if(bridges_, [&](const Bridge& bridge) { return bridge.until <= position_; });
    // The gain before a change that is still to be found is kept for it, and those of a stretch still to be counted.
    auto keptFrom = position_;
    for (const auto& stretch : mutedStretches_)
        keptFrom = std::min(keptFrom, stretch.from);
    for (auto& input : inputs_) {
        auto& gains = input.gains;
        const auto passed = std::ranges::find_if(
            gains, [&](const Input::Gain& gain) { return gain.from > keptFrom || gain.within.has_value(); });
        if (passed - gains.begin() > 1)
            gains.erase(gains.begin(), passed - 1);
    }
    // One program's bad samples must not end the recording of the others.
    for (float& sample : mix)
        sample = std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0;
}

} // namespace orvane
