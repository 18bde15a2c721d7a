/*
 * Turns the frame counts that an engine reports for one chunk into a position in the whole
 * recording, and drops reports that are late, go backwards or come too often.
 */
#include "app/post/PostRecognitionProgress.h"

namespace orvane {
namespace {

constexpr Duration updateInterval = 100ms;

} // namespace

LocalPostRecognizing::Progress PostRecognitionProgress::begin(const PostSendingChunk& chunk) {
    attempt_ = std::make_shared<Attempt>(Attempt{chunk.audio.startFrame, chunk.audio.frameCount, {}});
    set(processedFrames_, attempt_->startFrame);
    return [this, executor = executor_, attempt = std::weak_ptr(attempt_)](std::int64_t frames) {
        executor->post([this, attempt, frames] {
            if (!attempt.expired())
                report(frames);
        });
    };
}

void PostRecognitionProgress::finish() {
    if (const auto ended = std::exchange(attempt_, nullptr))
        set(processedFrames_, ended->startFrame + ended->frameCount);
}

void PostRecognitionProgress::reset() {
    attempt_.reset();
    set(processedFrames_, 0);
}

void PostRecognitionProgress::report(std::int64_t frames) {
    auto& [startFrame, frameCount, lastUpdate] = *attempt_;
    // With startFrame 1000 and processedFrames_ at 1400, a report of 300 gives 1300 and is
    // dropped.
    if (frames > frameCount || startFrame + frames <= processedFrames_)
        return;
    const Instant now = executor_->clock().now();
    // A report of the full frameCount skips the interval, so the end of the chunk shows at once.
    if (frames < frameCount && lastUpdate && now - *lastUpdate < updateInterval)
        return;
    lastUpdate = now;
    set(processedFrames_, startFrame + frames);
}

} // namespace orvane
