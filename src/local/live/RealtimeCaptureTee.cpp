#include "local/live/RealtimeCaptureTee.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {
constexpr double maximumQueuedSeconds = 6;
}

RealtimeCaptureTee::RealtimeCaptureTee(std::int64_t slots)
    : slots_(static_cast<std::size_t>(std::clamp<std::int64_t>(slots, 1, maximumSlots))) {}

void RealtimeCaptureTee::configure(const CaptureFormat& format) {
    const std::scoped_lock lock(mutex_);
    if (format.channels() > 2 || state_.format.value_or(format) != format)
        return recordGap(RealtimeGapReason::format);
    state_.format = format;
}

bool RealtimeCaptureTee::offer(const CapturePacket& packet, std::int64_t sourceStartFrame) {
    const std::scoped_lock lock(mutex_);
    if (state_.gap || state_.ended)
        return false;
    if (const auto reason = objectionTo(packet, sourceStartFrame)) {
        recordGap(*reason);
        return false;
    }
    packets_.push_back(packet);
    state_.acceptedSourceFrames += packet.frames();
    state_.queuedSourceFrames += packet.frames();
    state_.queuedPackets = packets_.size();
    changed_.notify_all();
    return true;
}

void RealtimeCaptureTee::pause(bool paused) {
    const std::scoped_lock lock(mutex_);
    state_.paused = paused;
}

void RealtimeCaptureTee::finish() {
    const std::scoped_lock lock(mutex_);
    state_.ended = true;
    changed_.notify_all();
}

void RealtimeCaptureTee::interrupt(RealtimeGapReason reason) {
    const std::scoped_lock lock(mutex_);
    recordGap(reason);
}

void RealtimeCaptureTee::markSourceGap() {
    const std::scoped_lock lock(mutex_);
    sourceGap_ = true;
}

bool RealtimeCaptureTee::hasSourceGap() const {
    const std::scoped_lock lock(mutex_);
    return sourceGap_;
}

RealtimeInputSnapshot RealtimeCaptureTee::snapshot() const {
    const std::scoped_lock lock(mutex_);
    return state_;
}

std::optional<CapturePacket> RealtimeCaptureTee::pop() {
    const std::scoped_lock lock(mutex_);
    if (packets_.empty())
        return std::nullopt;
    auto packet = std::move(packets_.front());
    packets_.pop_front();
    state_.queuedSourceFrames -= packet.frames();
    state_.queuedPackets = packets_.size();
    return packet;
}

void RealtimeCaptureTee::waitForInput(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [this] { return !packets_.empty() || state_.ended || state_.gap; });
}

std::optional<RealtimeGapReason> RealtimeCaptureTee::objectionTo(const CapturePacket& packet,
                                                                 std::int64_t sourceStartFrame) const {
    if (packet.format() != state_.format)
        return RealtimeGapReason::format;
    if (sourceStartFrame != state_.acceptedSourceFrames)
        return RealtimeGapReason::discontinuity;
    const auto frameLimit = static_cast<std::int64_t>(std::ceil(maximumQueuedSeconds * packet.format().sampleRate()));
    if (packets_.size() >= slots_ || state_.queuedSourceFrames + packet.frames() > frameLimit)
        return RealtimeGapReason::overflow;
    return std::nullopt;
}

void RealtimeCaptureTee::recordGap(RealtimeGapReason reason) {
    state_.gap = state_.gap.value_or(reason);
    changed_.notify_all();
}

} // namespace orvane
