#include "core/live/RealtimeSendPacer.h"

#include "core/live/RealtimeAudio.h"

namespace orvane {

Instant RealtimeSendPacer::earliestStart(Instant now) const {
    return std::max({now, due_.value_or(now), catchUpLimit_.value_or(now)});
}

void RealtimeSendPacer::recordStart(Instant at, std::int64_t frames, std::int64_t backlogFrames) {
    // The stream counts as having begun as long ago as the audio that is already waiting.
    if (!due_)
        due_ = at - RealtimeAudio::duration(std::max(frames, backlogFrames));
    const auto length = RealtimeAudio::duration(frames);
    *due_ += length;
    catchUpLimit_ = at + std::chrono::round<Duration>(length / catchUpRate_);
}

void RealtimeSendPacer::recordUnpaced(std::int64_t frames) {
    if (due_)
        *due_ += RealtimeAudio::duration(frames);
    catchUpLimit_.reset();
}

} // namespace orvane
