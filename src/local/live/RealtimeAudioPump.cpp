#include "local/live/RealtimeAudioPump.h"

#include "base/Log.h"
#include "local/live/RealtimePCMConverter.h"

namespace orvane {

namespace {

constexpr int maximumBufferedSeconds = 120;
// A queue that has no room keeps this share of it, its oldest audio, whole for the engine.
constexpr std::int64_t wholeShare = 4;

std::int64_t queueFrames(bool lowLatency, std::optional<int> bufferedSeconds) {
    const int least = lowLatency ? 6 : 3;
    return std::int64_t{std::clamp(bufferedSeconds.value_or(least), least, maximumBufferedSeconds)} *
           RealtimeAudio::sampleRate;
}

} // namespace

RealtimeAudioPump::RealtimeAudioPump(std::shared_ptr<RealtimeCaptureTee> tee, bool lowLatency,
                                     std::optional<int> bufferedSeconds, RealtimeBacklog backlog)
    : tee_(std::move(tee)),
      lowLatency_(lowLatency),
      frameLimit_(queueFrames(lowLatency, bufferedSeconds)),
      backlog_(backlog),
      thread_([this](const std::stop_token& stop) {
          if (!bestEffort("live", [&] { convert(stop); }))
              endWith(RealtimeGapReason::format);
      }) {}

std::optional<RealtimeAudioPacket> RealtimeAudioPump::pop() {
    const std::scoped_lock lock(mutex_);
    if (packets_.empty() || state_.gap)
        return std::nullopt;
    auto packet = std::move(packets_.front());
    packets_.pop_front();
    taken_ = true;
    state_.queuedFrames -= packet.frameCount();
    // The engine has caught up with what it skipped.
    if (packets_.empty())
        state_.behind = false;
    return packet;
}

RealtimeOutputSnapshot RealtimeAudioPump::snapshot() const {
    const std::scoped_lock lock(mutex_);
    return state_;
}

std::vector<RealtimeSkippedSpan> RealtimeAudioPump::skippedSpans() const {
    const std::scoped_lock lock(mutex_);
    return skipped_;
}

void RealtimeAudioPump::cancel() {
    endWith(RealtimeGapReason::cancelled);
    thread_.get_stop_source().request_stop();
}

void RealtimeAudioPump::skipTheRest() {
    const std::scoped_lock lock(mutex_);
    if (backlog_ != RealtimeBacklog::skips || std::exchange(skipsTheRest_, true))
        return;
    for (const auto& packet : packets_)
        noteSkipped(packet.startFrame, packet.startFrame + packet.frameCount());
    packets_.clear();
    state_.queuedFrames = 0;
}

void RealtimeAudioPump::convert(const std::stop_token& stop) {
    // At its fair share: what it converts is a small part of what the recognizer does, which gives way to the
    // recording as far as it needs.
    std::optional<RealtimePCMConverter> converter;
    for (tee_->waitForInput(stop); !stop.stop_requested(); tee_->waitForInput(stop)) {
        const auto input = tee_->snapshot();
        if (input.gap)
            return endWith(*input.gap);
        if (!input.format)
            return endCleanly(0, 0, std::nullopt);
        if (!converter)
            converter.emplace(*tee_, lowLatency_);
        while (auto data = converter->nextPacket()) {
            if (!enqueue(std::move(*data), converter->sourceFrames(), converter->takeSkippedFrames()))
                return endWith(RealtimeGapReason::overflow);
        }
        if (converter->ended())
            return endCleanly(converter->sourceFrames(), converter->takeSkippedFrames(), converter->evidence());
    }
}

bool RealtimeAudioPump::enqueue(std::string data, std::int64_t sourceFrames, std::int64_t skippedFrames) {
    const auto frames = RealtimeAudio::frameCount(data);
    const std::scoped_lock lock(mutex_);
    if (state_.ended)
        return false;
    skip(skippedFrames);
    if (skipsTheRest_) {
        skip(frames);
        state_.sourceFrames = sourceFrames;
        return true;
    }
    if (state_.queuedFrames + frames > frameLimit_ && backlog_ != RealtimeBacklog::skips)
        return false;
    // The engine gives up no more than does not fit, but in whole stretches: the oldest audio, which it is to hear
    // next, is kept whole for a quarter of the queue, and what it gives up is the audio right after that, so that one
    // skip grows there until the engine reaches it, and the stretch after it is whole in turn. Giving up the oldest
    // packet instead would leave a hole every packet or so, at each of which the recogniser ends its utterance.
    while (state_.queuedFrames + frames > frameLimit_ && !packets_.empty())
        giveUpAfterTheWholeStretch();
    packets_.push_back({state_.convertedFrames, std::move(data)});
    state_.queuedFrames += frames;
    state_.convertedFrames += frames;
    state_.sourceFrames = sourceFrames;
    return true;
}

void RealtimeAudioPump::giveUpAfterTheWholeStretch() {
    // An engine that has not taken any audio yet is in the middle of nothing, and begins on the newest.
    if (!taken_)
        wholeUntil_ = packets_.front().startFrame;
    else if (packets_.front().startFrame >= wholeUntil_)
        wholeUntil_ = packets_.front().startFrame + frameLimit_ / wholeShare;
    auto given =
        std::ranges::find_if(packets_, [this](const auto& packet) { return packet.startFrame >= wholeUntil_; });
    if (given == packets_.end())
        given = packets_.begin();
    noteSkipped(given->startFrame, given->startFrame + given->frameCount());
    state_.queuedFrames -= given->frameCount();
    packets_.erase(given);
}

void RealtimeAudioPump::skip(std::int64_t frames) {
    if (frames <= 0)
        return;
    noteSkipped(state_.convertedFrames, state_.convertedFrames + frames);
    state_.convertedFrames += frames;
}

void RealtimeAudioPump::noteSkipped(std::int64_t startFrame, std::int64_t endFrame) {
    state_.behind = true;
    addSkippedSpan(skipped_, {startFrame, endFrame});
}

void RealtimeAudioPump::endCleanly(std::int64_t sourceFrames, std::int64_t skippedFrames,
                                   std::optional<RealtimeConversionEvidence> evidence) {
    const std::scoped_lock lock(mutex_);
    if (std::exchange(state_.ended, true))
        return;
    skip(skippedFrames);
    // Nothing more is skipped once the input has ended: what still waits is only the rest for the engine to hear.
    state_.behind = false;
    state_.sourceFrames = sourceFrames;
    state_.conversionEvidence = std::move(evidence);
}

void RealtimeAudioPump::endWith(RealtimeGapReason gap) {
    const std::scoped_lock lock(mutex_);
    state_.ended = true;
    state_.gap = state_.gap.value_or(gap);
}

} // namespace orvane
