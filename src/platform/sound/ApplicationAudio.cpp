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
    : server_(std::move(server)), application_(std::move(application)), origin_(origin), lastPoll_(origin) {}

void ApplicationAudio::poll(Instant now) {
    if (const auto sincePoll = now - std::exchange(lastPoll_, now); sincePoll > longestPollGap)
        heldUpFrames_ = framesIn(sincePoll, format.sampleRate);
    for (auto& input : inputs_)
        input.audio.poll(now);
    inputs_.remove_if([this](const Input& input) {
        const bool done = input.audio.hasEnded() && input.audio.track().end() <= position_;
        lostByEnded_ += done ? input.audio.lostFrames() : 0;
        return done;
    });
    if (!server_)
        return void(heldUpFrames_ = 0);
    const auto changes = server_->changeCount();
    if (std::exchange(listedChanges_, changes) != changes || now - lastListing_ >= listingInterval) {
        lastListing_ = now;
        followPlaybacks();
        heldUpFrames_ = 0;
    }
}

void ApplicationAudio::follow(std::shared_ptr<SoundServer> server) {
    for (auto& input : inputs_)
        input.audio.close();
    server_ = std::move(server);
    listedChanges_.reset();
}

void ApplicationAudio::followPlaybacks() {
    const auto listed = playbacks(*server_);
    for (auto& input : inputs_)
        if (std::ranges::find(listed, input.playback.index, &Playback::index) == listed.end())
            input.audio.close();
    for (const auto& playback : listed) {
        const auto open = std::ranges::find_if(inputs_, [&](const Input& input) {
            return input.playback.index == playback.index && !input.audio.hasEnded();
        });
        if (open != inputs_.end())
            open->playback = playback;
        else if (!application_ || playback.application == application_)
            openInput(playback);
    }
}

// A playback that the listing after a hold-up of the reader finds may have begun meanwhile, and what it played until
// now was never heard.
void ApplicationAudio::openInput(const Playback& playback) {
    inputs_.push_back({playback, {std::make_unique<RecordStream>(server_, playback, format), origin_, position_}});
    unheardFrames_ += std::exchange(heldUpFrames_, 0);
}

std::int64_t ApplicationAudio::end() const {
    return endOf([](const ClockedInput& audio) { return audio.track().end(); });
}

std::int64_t ApplicationAudio::arrivedEnd() const {
    return endOf(&ClockedInput::receivedEnd);
}

std::int64_t ApplicationAudio::endOf(const std::function<std::int64_t(const ClockedInput&)>& endOfInput) const {
    auto end = framesIn(lastPoll_ - origin_ - silenceDelay, format.sampleRate);
    for (const auto& [playback, audio] : inputs_)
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
