#pragma once

#include "app/Observable.h"
#include "base/Executor.h"
#include "local/speech/LocalPostRecognizing.h"

namespace orvane {

// How far the on-device engine has come within its chunk, in frames from the start of the recording.
class PostRecognitionProgress : public Observable {
public:
    explicit PostRecognitionProgress(ExecutorPtr executor) : executor_(std::move(executor)) {}

    std::int64_t processedFrames() const { return processedFrames_; }

    // The result is for the engine. Its reports count until finish(), reset() or the next begin().
    LocalPostRecognizing::Progress begin(const PostSendingChunk& chunk);
    void finish();
    void reset();

private:
    struct Attempt {
        std::int64_t startFrame = 0;
        std::int64_t frameCount = 0;
        std::optional<Instant> lastUpdate;
    };

    void report(std::int64_t frames);

    const ExecutorPtr executor_;
    // Reports hold it weakly, so that a late one finds nothing.
    std::shared_ptr<Attempt> attempt_;
    std::int64_t processedFrames_ = 0;
};

} // namespace orvane
