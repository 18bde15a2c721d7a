/*
 * Carries packets from the recorder to one consumer through a ring of slots made in the
 * constructor. offer() fills slots under `writer_`, popPlaced() empties them under `reader_`, and
 * the atomic `queued_` is the handover between the two sides, so neither waits for the other's
 * lock. configure() has to come before the first packet. Packets already queued can still be taken
 * after an end or a gap. Whatever the consumer may wait for goes through wake(), which changes the
 * counter that waitForInput() sleeps on.
 */
#include "local/live/RealtimeCaptureTee.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane {

namespace {
constexpr double maximumQueuedSeconds = 6;
constexpr Duration recentGap = 30s;
} // namespace

// The clamp keeps the ring from being empty, which the modulo on the indexes relies on: 0 slots
// become 1, and 5000 become 4096.
RealtimeCaptureTee::RealtimeCaptureTee(std::int64_t slots, RealtimeBacklog backlog, std::shared_ptr<Clock> clock)
    : backlog_(backlog),
      slots_(static_cast<std::size_t>(std::clamp<std::int64_t>(slots, 1, maximumSlots))),
      clock_(std::move(clock)) {}

void RealtimeCaptureTee::configure(const CaptureFormat& format) {
    const std::scoped_lock reading(reader_);
    const std::scoped_lock writing(writer_);
    // An empty `format_` stands in for the new format here, so the first call passes; a repeat of
    // the same format changes nothing, and a different one ends the stream.
    if (format.channels() > 2 || format_.value_or(format) != format)
        return recordGap(RealtimeGapReason::format);
    if (!format_) {
        format_ = format;
        frameLimit_ = static_cast<std::int64_t>(std::ceil(maximumQueuedSeconds * format.sampleRate()));
    }
}

bool RealtimeCaptureTee::offer(const CapturePacket& packet, std::int64_t sourceStartFrame) {
    if (refuses())
        return false;
    std::unique_lock lock(writer_, std::try_to_lock);
    if (!lock.owns_lock()) {
        recordGap(RealtimeGapReason::contention);
        return false;
    }
    // Asked again under the lock, because finish() may have ended the stream since the first look.
    if (refuses())
        return false;
    if (const auto reason = objectionTo(packet, sourceStartFrame)) {
        if (reason != RealtimeGapReason::overflow || backlog_ != RealtimeBacklog::skips) {
            recordGap(*reason);
            return false;
        }
        // Counted as taken, so that the stream after it keeps the time of the recording, which has no gap here.
        acceptedFrames_ = offeredFrames_ = sourceStartFrame + packet.frames();
        return false;
    }
    // The slot is free: the consumer empties a slot before it counts it out.
    slots_[writeIndex_] = {packet, sourceStartFrame};
    writeIndex_ = (writeIndex_ + 1) % slots_.size();
    acceptedFrames_ = offeredFrames_ = sourceStartFrame + packet.frames();
    queuedFrames_ += packet.frames();
    // Counted last: the consumer may read the slot as soon as it sees the new count.
    ++queued_;
    lock.unlock();
    wake();
    return true;
}

// Only reported by snapshot(); packets offered during a pause are still taken.
void RealtimeCaptureTee::pause(bool paused) {
    paused_ = paused;
}

void RealtimeCaptureTee::finish() {
    {
        // Waits out an offer in progress, so that no packet is added once `ended_` is set.
        const std::scoped_lock lock(writer_);
        ended_ = true;
    }
    wake();
}

void RealtimeCaptureTee::interrupt(RealtimeGapReason reason) {
    recordGap(reason);
}

void RealtimeCaptureTee::markSourceGap() {
    // The time is stored before the flag, so that whoever sees the flag finds a time that belongs
    // to a gap.
    sourceGapAt_ = clock_->now();
    sourceGap_ = true;
}

bool RealtimeCaptureTee::hasRecentSourceGap() const {
    return sourceGap_ && clock_->now() - sourceGapAt_.load() < recentGap;
}

RealtimeInputSnapshot RealtimeCaptureTee::snapshot() const {
    const std::scoped_lock lock(reader_);
    // The order of these reads matters. With the end read first, an ended tee with nothing queued
    // is really drained, and `accepted`, read after the count, covers every packet counted.
    const bool ended = ended_;
    const std::size_t queued = queued_;
    const std::int64_t accepted = acceptedFrames_;
    return {.format = format_,
            .acceptedSourceFrames = accepted,
            .queuedSourceFrames = queuedFrames_,
            .queuedPackets = queued,
            .paused = paused_,
            .ended = ended,
            .gap = realtimeGapReason(reason_)};
}

std::optional<CapturePacket> RealtimeCaptureTee::pop() {
    return popPlaced().transform([](Placed placed) { return std::move(placed.packet); });
}

auto RealtimeCaptureTee::popPlaced() -> std::optional<Placed> {
    const std::scoped_lock lock(reader_);
    if (queued_ < 1)
        return std::nullopt;
    Slot& slot = slots_[readIndex_];
    if (!slot.packet) {
        recordGap(RealtimeGapReason::discontinuity);
        return std::nullopt;
    }
    Placed placed{*std::move(slot.packet), slot.sourceStartFrame};
    // A moved-from optional still holds a value, so without the reset the slot would pass for a
    // full one.
    slot.packet.reset();
    readIndex_ = (readIndex_ + 1) % slots_.size();
    queuedFrames_ -= placed.packet.frames();
    --queued_;
    return placed;
}

void RealtimeCaptureTee::waitForInput(const std::stop_token& stop) {
    const std::stop_callback wakeOnStop(stop, [this] { wake(); });
    consumer_ = ProcessorWait::ofThisThread();
    while (!stop.stop_requested()) {
        // Read before the conditions are checked: a change that comes after the check makes wait()
        // return at once instead of being missed.
        const auto seen = changes_.load();
        if (queued_ > 0 || refuses())
            return;
        // Nothing is queued here, so the processor wait up to now is no excuse for a later
        // backlog. Only a tee that ends on overflow uses this mark.
        if (backlog_ == RealtimeBacklog::ends)
            consumerWaitWhenCaughtUp_ = consumer_.load().total();
        changes_.wait(seen);
    }
}

std::optional<RealtimeGapReason> RealtimeCaptureTee::objectionTo(const CapturePacket& packet,
                                                                 std::int64_t sourceStartFrame) const {
    // Before configure() `format_` is empty and equals no format, so a packet that comes too early
    // is refused as well.
    if (packet.format() != format_)
        return RealtimeGapReason::format;
    // Packets must join exactly: after 480 frames from 0, the next must start at 480. The last
    // test keeps the end position from overflowing.
    if (sourceStartFrame < 0 || sourceStartFrame != offeredFrames_ ||
        packet.frames() > std::numeric_limits<std::int64_t>::max() - sourceStartFrame)
        return RealtimeGapReason::discontinuity;
    if (!hasRoomFor(packet))
        return RealtimeGapReason::overflow;
    return std::nullopt;
}

bool RealtimeCaptureTee::hasRoomFor(const CapturePacket& packet) const {
    if (queued_ >= slots_.size())
        return false;
    // At 48000 Hz the limit is 288000 frames: with 287520 queued, a packet of 480 still fits, and
    // the one after it needs the extra allowance below.
    const auto queued = queuedFrames_ + packet.frames();
    if (queued <= frameLimit_)
        return true;
    // A tee that skips loses only the live text of what it skips, and goes on at once.
    return backlog_ == RealtimeBacklog::ends && queued <= frameLimit_ + framesWhileTheConsumerWaitedForAProcessor();
}

std::int64_t RealtimeCaptureTee::framesWhileTheConsumerWaitedForAProcessor() const {
    // If the total wait was 3 s when the queue was last empty and is 5 s now, 2 s at 48000 Hz
    // allow 96000 more frames. `format_` is set here, as objectionTo() has compared it first.
    const auto waited = consumer_.load().total() - consumerWaitWhenCaughtUp_.load();
    return static_cast<std::int64_t>(std::chrono::duration<double>(std::max(waited, Duration{})).count() *
                                     format_->sampleRate());
}

void RealtimeCaptureTee::recordGap(RealtimeGapReason reason) {
    int none = 0;
    // Succeeds only while the reason is 0, so a later gap cannot replace the first. It needs no
    // lock, and so can be called with either lock held or none.
    reason_.compare_exchange_strong(none, static_cast<int>(reason));
    wake();
}

void RealtimeCaptureTee::wake() {
    ++changes_;
    changes_.notify_all();
}

} // namespace orvane
