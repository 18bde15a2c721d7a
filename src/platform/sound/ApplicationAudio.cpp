#include "platform/sound/ApplicationAudio.h"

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
// A longer time between two polls held up the reader.
constexpr Duration longestPollGap = 1s;

} // namespace

ApplicationAudio::ApplicationAudio(std::shared_ptr<SoundServer> server, std::optional<SoundApplication> application,
                                   Instant origin)
    : server_(std::move(server)), application_(std::move(application)), origin_(origin), lastPoll_(origin) {
    if (server_)
        watch_ = std::make_unique<PlaybackWatch>(server_, application_, format);
}

void ApplicationAudio::poll(Instant now) {
    if (const auto sincePoll = now - std::exchange(lastPoll_, now); sincePoll > longestPollGap) {
        heldUpFrames_ = framesIn(sincePoll, format.sampleRate);
        for (auto& input : inputs_)
            input.openWhenHeldUp = !input.audio.hasEnded();
    }
    for (auto& input : inputs_)
        input.audio.poll(now);
    inputs_.remove_if([this](Input& input) {
        const bool done = input.audio.hasEnded() && input.audio.track().end() <= position_;
        if (done)
            noteEndInHoldUp(input);
        lostByEnded_ += done ? input.audio.lostFrames() : 0;
        return done;
    });
    if (!server_)
        return void(heldUpFrames_ = 0);
    adoptWatched();
    const auto changes = server_->changeCount();
    if (std::exchange(listedChanges_, changes) != changes || now - lastListing_ >= listingInterval) {
        lastListing_ = now;
        followPlaybacks();
        // The news that a hold-up held back came before the listing, but the answers about its playbacks may come after
        // it: one that began and ended in the hold-up counts it once the answer says so.
        if (!watch_->isAsking())
            heldUpFrames_ = 0;
    }
}

void ApplicationAudio::follow(std::shared_ptr<SoundServer> server) {
    for (auto& input : inputs_)
        input.audio.close();
    watch_.reset();
    listedOnce_ = false;
    server_ = std::move(server);
    if (server_)
        watch_ = std::make_unique<PlaybackWatch>(server_, application_, format);
    listedChanges_.reset();
}

void ApplicationAudio::followPlaybacks() {
    // After the first listing, one that the watch has not told of yet began since the last listing, and is told of
    // late only after a hold-up of the server's thread.
    const bool first = !std::exchange(listedOnce_, true);
    const auto listed = playbacks(*server_);
    // The watch asked about a new playback before we listed it, so the stream that it opened is there by now.
    adoptWatched();
    for (auto& input : inputs_) {
        if (std::ranges::find(listed, input.playback.index, &Playback::index) == listed.end())
            input.audio.close();
        noteEndInHoldUp(input);
    }
    for (const auto& playback : listed) {
        const auto open = std::ranges::find_if(inputs_, [&](const Input& input) {
            return input.playback.index == playback.index && !input.audio.hasEnded();
        });
        if (open != inputs_.end())
            open->playback = playback;
        else if (!application_ || playback.application == application_)
            openInput(playback, std::make_unique<RecordStream>(server_, playback, format),
                      first ? std::nullopt : std::optional(newsLateBy()));
    }
}

// A playback that ended while the reader was held up may have played on past what the server kept for us, which goes
// with the playback: from where its audio ends to the end of the hold-up it may have been lost.
void ApplicationAudio::noteEndInHoldUp(Input& input) {
    if (!input.audio.hasEnded() || !std::exchange(input.openWhenHeldUp, false))
        return;
    const auto heard = framesIn(lastPoll_ - origin_, format.sampleRate);
    const auto unheard = std::clamp<std::int64_t>(heard - input.audio.track().end(), 0, mayBeUnheard(newsLateBy()));
    unheardFrames_ += unheard;
    heldUpFrames_ -= unheard;
}

// Of a hold-up of the reader, only as much as the server's news came late: while its thread ran, a stream was open on
// each playback from its start to its end, and took all of it.
std::int64_t ApplicationAudio::mayBeUnheard(std::optional<Duration> newsLateBy) const {
    return newsLateBy ? std::min(heldUpFrames_, framesIn(*newsLateBy, format.sampleRate)) : heldUpFrames_;
}

Duration ApplicationAudio::newsLateBy() const {
    if (!server_)
        return {};
    const SoundServer::Lock lock(*server_);
    return server_->newsLateBy(lock).value_or(Duration());
}

void ApplicationAudio::adoptWatched() {
    for (auto& [playback, stream, unheardFor] : watch_->take()) {
        const bool followed = std::ranges::any_of(inputs_, [&](const Input& input) {
            return input.playback.index == playback.index && !input.audio.hasEnded();
        });
        if (!stream)
            countUnheard(unheardFor);
        else if (!followed)
            openInput(playback, std::move(stream), unheardFor);
    }
}

// A playback that the first look after a hold-up of the reader finds may have begun meanwhile, and what it played
// until now was never heard; unless the server told of it as it began, and a stream was open on it at once, as when
// the reader alone was held up.
void ApplicationAudio::openInput(const Playback& playback, std::unique_ptr<RecordStream> stream,
                                 std::optional<Duration> unheardFor) {
    inputs_.push_back({playback, {std::move(stream), origin_, position_}});
    countUnheard(unheardFor);
}

// A hold-up is counted once, however many playbacks began in it.
void ApplicationAudio::countUnheard(std::optional<Duration> newsLateBy) {
    unheardFrames_ += mayBeUnheard(newsLateBy);
    heldUpFrames_ = 0;
}

std::int64_t ApplicationAudio::end() const {
    return endOf([](const ClockedInput& audio) { return audio.track().end(); });
}

std::int64_t ApplicationAudio::arrivedEnd() const {
    return endOf(&ClockedInput::receivedEnd);
}

std::int64_t ApplicationAudio::endOf(const std::function<std::int64_t(const ClockedInput&)>& endOfInput) const {
    auto end = framesIn(lastPoll_ - origin_ - silenceDelay, format.sampleRate);
    for (const auto& [playback, audio, heldUp] : inputs_)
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
