/*
 * Takes packets from a capture buffer, places each on the timeline, archives it, and feeds it to
 * the epoch's mixer, whose output is archived too and passed to the handler. beginEpoch() has to
 * come before consume(), which throws without a mixer, and closeEpoch() drains what the mixer
 * still holds. A packet that was placed but not archived stays in `waiting_`, from where catchUp()
 * resumes.
 */
#include "local/capture/SourceCapturePipeline.h"

#include "base/Log.h"

namespace orvane {

void SourceCapturePipeline::beginEpoch(Uuid id, std::int64_t hostStart) {
    writer_.timeline().beginEpoch(id, hostStart);
    // The new mixer starts at the frames already mixed, so the mix continues across epochs.
    mixer_.emplace(timeline().selection().mode(), writer_.mixedFrames());
    // The buffer and the mixer of an epoch count from nothing.
    missing_ = {sourceGaps_, 0, 0, false};
}

void SourceCapturePipeline::consume(SourceCaptureBuffer& queue, std::size_t packetBudget) {
    const auto buffer = queue.snapshot();
    auto& mixer = mixer_.value();
    mixer.setAbsent(buffer.microphoneRoute.isUnavailable() ? std::optional(CaptureSourceRole::microphone)
                                                           : std::nullopt);
    std::optional<SourceCapturePacket> unarchived;
    try {
        writer_.keepUp();
        // With a budget of 64 and 10 packets queued, 10 are taken. Packets that arrive meanwhile
        // wait for the next pass.
        for (auto left = std::min(packetBudget, buffer.queued); left > 0; --left) {
            const auto packet = unarchived.emplace(queue.pop().value());
            const auto [start, afterGap] = map(packet);
            waiting_.emplace(packet, start, afterGap);
            // From here `waiting_` alone stands for the packet. Clearing the other holder keeps a
            // later failure from preserving it twice.
            unarchived.reset();
            writer_.append(packet, start, afterGap);
            waiting_.reset();
            mixer.append(packet, start, afterGap);
            saveMix(mixer.drain(false));
        }
    } catch (const std::exception& error) {
        queue.close();
        markPartial();
        if (errorCode<SourceCaptureError>(error)) {
            // The packet had a place but the archive refused it, so it is kept as unmapped with
            // the rest.
            if (waiting_)
                unarchived = std::exchange(waiting_, std::nullopt)->packet;
            bestEffort("capture", [&] { preserveRest(unarchived, queue); });
        } else {
            mixer_.reset();
            writer_.abandonMix();
        }
        throw;
    }
    missedAudio_ = missedAudio_ || sourceGaps_ > 0 || buffer.droppedFrames > 0 || buffer.lostFrames > 0 ||
                   mixer.continuedWithoutPeer();
    // Compares totals, so a pass that finds one more gap and also dropped frames raises `losses_`
    // once, and a pass with unchanged totals not at all.
    if (const auto missing =
            std::tuple(sourceGaps_, buffer.droppedFrames, buffer.lostFrames, mixer.continuedWithoutPeer());
        missing != missing_) {
        missing_ = missing;
        ++losses_;
    }
    if (missedAudio_)
        markPartial();
}

void SourceCapturePipeline::catchUp(SourceCaptureBuffer& queue) {
    // The waiting packet goes first to keep the order, and is not mapped again, since it already
    // has its place on the timeline. It is cleared only once written, so another failure leaves it
    // for the next call.
    if (waiting_) {
        writer_.append(waiting_->packet, waiting_->start, waiting_->afterGap);
        waiting_.reset();
    }
    while (auto packet = queue.pop()) {
        const auto [start, afterGap] = map(*packet);
        waiting_.emplace(std::move(*packet), start, afterGap);
        writer_.append(waiting_->packet, start, afterGap);
        waiting_.reset();
    }
}

std::pair<std::int64_t, bool> SourceCapturePipeline::map(const SourceCapturePacket& packet) {
    const auto place = [&](bool allowGap) {
        return writer_.timeline().accept(packet.role, packet.epoch, packet.hostStart, packet.audio.frames(),
                                         packet.audio.format(), allowGap);
    };
    // A gap is allowed only on a second try, after a discontinuity and while fewer than the
    // maximum have been counted. Other errors pass through.
    try {
        return {place(false), false};
    } catch (const Error<SourceCaptureError>& error) {
        if (error.code() != SourceCaptureError::discontinuity || sourceGaps_ == SourceCaptureTimeline::maximumGaps)
            throw;
    }
    const auto start = place(true);
    ++sourceGaps_;
    return {start, true};
}

void SourceCapturePipeline::saveMix(const std::vector<CapturePacket>& packets) {
    for (const auto& packet : packets) {
        writer_.appendMix(packet);
        onMix_(packet);
    }
}

void SourceCapturePipeline::preserveRest(std::optional<SourceCapturePacket> current, SourceCaptureBuffer& queue) {
    if (current)
        writer_.preserveUnmapped(*current);
    while (const auto packet = queue.pop())
        writer_.preserveUnmapped(*packet);
}

// The sources are sealed even when the mix fails, since it can be made again from them.
void SourceCapturePipeline::closeEpoch() {
    const auto mixed = outcomeOf([&] {
        // Taking the mixer out lets a repeated call find none and go straight to the checkpoint.
        auto mixer = std::exchange(mixer_, std::nullopt);
        while (mixer && !mixer->isFinished())
            saveMix(mixer->drain(true));
        return mixer && mixer->partial();
    });
    if (!mixed)
        writer_.abandonMix();
    // A mix that failed counts as partial.
    if (mixed.value_or(true))
        markPartial();
    writer_.timeline().endEpoch();
    writer_.checkpoint();
    // Throws the mixing failure only now, after the checkpoint.
    unwrap(mixed);
}

} // namespace orvane
