/*
 * Feeds test sounds into a capture queue as though a microphone and the system had produced them.
 * start() opens an epoch and resets both timelines, then play() cuts each sound into blocks and
 * offers them in turns, timed by the frames already offered for that role. play() needs the queue
 * and epoch that a start() has set.
 */
#include "support/local/ScriptedSources.h"

#include "core/capture/SourceCaptureMath.h"
#include "support/base/Testing.h"

namespace orvane::test {

Task<> ScriptedSources::start(std::shared_ptr<SourceCaptureBuffer> queue, Uuid epoch) {
    queue_ = std::move(queue);
    epoch_ = epoch;
    // Moves a day on from the last start, so times keep rising across a resume as long as less
    // than a day was played or skipped.
    epochStart_ += Duration(24h).count();
    // Cleared before onStart runs, so a skip() made there counts, while one made before the start
    // is lost.
    anchors_.clear();
    frames_.clear();
    queue_->beginEpoch(epoch, epochStart_);
    open_ = true;
    if (onStart)
        onStart();
    if (hangs) {
        waiting_ = true;
        const Future<> never;
        co_await never.cancellable();
    }
}

Task<> ScriptedSources::stop() {
    open_ = false;
    co_return;
}

Task<SourceStopResult> ScriptedSources::stopOutcome() {
    co_await stop();
    co_return outcome.load();
}

bool ScriptedSources::play(const Sound& microphone, const Sound& system) {
    std::size_t microphonePlayed = 0;
    std::size_t systemPlayed = 0;
    while (microphonePlayed < microphone.samples.size() || systemPlayed < system.samples.size()) {
        if (!offerNext(CaptureSourceRole::microphone, microphone, microphonePlayed) ||
            !offerNext(CaptureSourceRole::system, system, systemPlayed))
            return false;
    }
    return true;
}

bool ScriptedSources::offerNext(CaptureSourceRole role, const Sound& sound, std::size_t& played) {
    const CaptureFormat format(sound.format.sampleRate, sound.format.channels);
    // A twentieth of a second over all channels: 48000 Hz stereo gives 4800 samples, which are
    // 2400 frames.
    const auto blockLength = static_cast<std::size_t>(sound.format.sampleRate / 20 * format.channels());
    const auto block = std::span(sound.samples).subspan(played, std::min(blockLength, sound.samples.size() - played));
    if (block.empty())
        return true;
    played += block.size();
    const auto frames = std::ssize(block) / format.channels();
    const auto time = epochStart_ + anchors_[role] + SourceCaptureMath::duration(frames_[role], format);
    // Counted before the offer, so a dropped block still takes up its time and the next one comes
    // after a gap.
    frames_[role] += frames;
    // A queue that has stopped accepting ends the wait too, since room may then never come.
    const auto hasRoom = [&] { return queue_->hasRoomFor(role, frames) || !queue_->snapshot().accepting; };
    return (!waitsForRoom || waitUntil(hasRoom)) && queue_->offerBuffer(role, epoch_, time, format, block);
}

} // namespace orvane::test
