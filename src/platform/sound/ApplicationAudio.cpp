#include "platform/sound/ApplicationAudio.h"

#include "base/Error.h"
#include "base/Log.h"

#include <algorithm>
#include <cmath>
#include <functional>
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

} // namespace

ApplicationAudio::ApplicationAudio(std::shared_ptr<SoundServer> server, std::optional<SoundApplication> application,
                                   Instant origin)
    : server_(std::move(server)),
      application_(std::move(application)),
      origin_(origin),
      lastPoll_(origin),
      previousPoll_(origin) {
    if (server_)
        listen();
}

void ApplicationAudio::poll(Instant now) {
    previousPoll_ = std::exchange(lastPoll_, now);
    for (auto& input : inputs_) {
        input.audio.poll(now);
        judgeEnd(input);
    }
    inputs_.remove_if([this](Input& input) {
        const bool done = input.audio.hasEnded() && input.audio.track().end() <= position_;
        lostByEnded_ += done ? input.audio.lostFrames() : 0;
        return done;
    });
    if (!server_)
        return;
    adoptWatched();
    const auto changes = server_->changeCount();
    if (std::exchange(listedChanges_, changes) != changes || now - lastListing_ >= listingInterval) {
        lastListing_ = now;
        followPlaybacks();
    }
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
    const auto listed = playbacks(*server_);
    if (!application_)
        followOutputs(listed, first);
    // The watch asked about a new playback before we listed it, so the stream that it opened is there by now.
    adoptWatched();
    for (auto& input : inputs_) {
        if (!input.output && std::ranges::find(listed, input.playback.index, &Playback::index) == listed.end())
            input.audio.close();
        judgeEnd(input);
    }
    for (const auto& playback : listed) {
        if (isMonitored(playback.output))
            continue;
        const auto open = std::ranges::find_if(inputs_, [&](const Input& input) {
            return !input.output && input.playback.index == playback.index && !input.audio.hasEnded();
        });
        if (open != inputs_.end())
            open->playback = playback;
        else if (!application_ || playback.application == application_)
            openInput(playback, std::make_unique<RecordStream>(server_, playback, format),
                      first ? firstLookLate() : lateNews());
    }
}

// An output's monitor goes on while playbacks begin and end, so that the server keeps all that plays through a stop of
// the process, as it does for a microphone, and a playback that ends in the stop takes none of it along. Once this
// program or a relay plays on an output, its playbacks are followed one by one instead: what its monitor heard from
// when that playback began is let go of, and the time until the others are followed is unheard.
void ApplicationAudio::followOutputs(const std::vector<Playback>& listed, bool first) {
    const auto leftOutSince = watch_->takeLeftOut();
    for (const auto& output : outputs(*server_)) {
        const auto monitor = std::ranges::find_if(
            inputs_, [&](const Input& input) { return input.output == output.index && !input.audio.hasEnded(); });
        if (output.playsOurs && separate_.insert(output.index).second && monitor != inputs_.end()) {
            const auto since = std::min(leftOutSince.value_or(lastPoll_), lastPoll_);
            monitor->audio.closeAt(since);
            monitor->judged = true;
            if (std::ranges::find(listed, std::optional(output.index), &Playback::output) != listed.end())
                countUnheard({since, lastPoll_});
        } else if (!separate_.contains(output.index) && monitor == inputs_.end()) {
            openInput({}, std::make_unique<RecordStream>(server_, output, format), first ? firstLookLate() : lateNews(),
                      output.index);
        }
    }
}

bool ApplicationAudio::isMonitored(std::optional<std::uint32_t> output) const {
    return !application_ && output && !separate_.contains(*output);
}

// A playback whose stream ended once the server's thread had been held up after its audio may have played on past
// what the server kept for us, which goes with the playback, until the news of its end: in the time that the thread
// could not run, as that thread saw it, whichever thread comes to it and however late. Where its audio ends is the
// stream's own record, made as it arrived, and not where the reader placed it, which a stop between the two moves.
// Without audio, or where its first audio came only after a hold-up that began once it was open, it may have played
// unheard from when its stream was opened.
void ApplicationAudio::judgeEnd(Input& input) {
    if (!input.audio.hasEnded() || std::exchange(input.judged, true) || !server_)
        return;
    const auto openedAt = input.audio.openedAt();
    const auto heardSince = input.audio.heardSince();
    const SoundServer::Lock lock(*server_);
    const bool untold = !heardSince || (*heardSince - openedAt > firstAudioDelay &&
                                        server_->holdUpBetween(lock, openedAt, *heardSince));
    const auto heardUntil = untold ? openedAt : std::max(*input.audio.heardUntil(), openedAt);
    if (const auto holdUp = server_->holdUpBetween(lock, heardUntil, *input.audio.endedAt()))
        countUnheard(*holdUp);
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
    for (auto& [playback, stream, unheard] : watch_->take()) {
        // One that went before it was asked about may have played on any output.
        if (stream ? isMonitored(playback.output) : !application_ && separate_.empty())
            continue;
        const bool followed = std::ranges::any_of(inputs_, [&](const Input& input) {
            return !input.output && input.playback.index == playback.index && !input.audio.hasEnded();
        });
        if (stream && !followed)
            openInput(playback, std::move(stream), unheard);
        else if (unheard)
            countUnheard(*unheard);
    }
}

// A playback that the first look after a hold-up of the server's thread finds may have begun meanwhile, and what it
// played until its stream was open was never heard; unless the server told of it as it began, and a stream was open
// on it at once, as when the reader alone was held up.
void ApplicationAudio::openInput(const Playback& playback, std::unique_ptr<RecordStream> stream,
                                 std::optional<SoundServer::HoldUp> unheard, std::optional<std::uint32_t> output) {
    inputs_.push_back({playback, {std::move(stream), origin_, position_}, false, output});
    if (unheard)
        countUnheard(*unheard);
}

// A time is counted once, however many playbacks began or ended in it.
void ApplicationAudio::countUnheard(const SoundServer::HoldUp& unheard) {
    const auto until = framesIn(unheard.until - origin_, format.sampleRate);
    const auto since = std::max({framesIn(unheard.since - origin_, format.sampleRate), unheardUntil_, std::int64_t{0}});
    const auto frames = std::max<std::int64_t>(until - since, 0);
    unheardFrames_ += frames;
    unheardUntil_ = std::max(unheardUntil_, until);
    if (frames > 0)
        logWarning("sound", "{:.2f} s of the system audio may have played unheard, {:.2f} s in all",
                   toSeconds(durationOf(frames, format.sampleRate)),
                   toSeconds(durationOf(unheardFrames_, format.sampleRate)));
}

std::int64_t ApplicationAudio::end() const {
    return endOf([](const ClockedInput& audio) { return audio.track().end(); });
}

std::int64_t ApplicationAudio::arrivedEnd() const {
    return endOf(&ClockedInput::receivedEnd);
}

std::int64_t ApplicationAudio::endOf(const std::function<std::int64_t(const ClockedInput&)>& endOfInput) const {
    auto end = framesIn(lastPoll_ - origin_ - silenceDelay, format.sampleRate);
    for (const auto& [playback, audio, judged, output] : inputs_)
        if (!playback.paused && audio.isFlowing())
            end = std::min(end, endOfInput(audio));
    return std::max(position_, end);
}

std::int64_t ApplicationAudio::receivedEnd() const {
    auto end = position_;
    for (const auto& input : inputs_)
        end = std::max(end, input.audio.receivedEnd());
    return end;
}

std::int64_t ApplicationAudio::lostFrames() const {
    auto lost = lostByEnded_ + unheardFrames_;
    for (const auto& input : inputs_)
        lost += input.audio.lostFrames();
    return lost;
}

void ApplicationAudio::takeInto(std::span<float> mix) {
    std::ranges::fill(mix, 0.0f);
    for (auto& input : inputs_)
        input.audio.takeInto(mix);
    position_ += std::ssize(mix) / format.channels;
    // One program's bad samples must not end the recording of the others.
    for (float& sample : mix)
        sample = std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0;
}

} // namespace orvane
