#pragma once

#include "base/Task.h"
#include "core/post/PostSendingChunk.h"

#include <functional>

namespace orvane {

// Transcribes the chunks of one job on this computer, one at a time.
class LocalPostRecognizing {
public:
    // Told how many of the chunk's frames are done. Any thread may call, as often and as late as it likes.
    using Progress = std::function<void(std::int64_t frames)>;

    // It runs on the main thread, so it must not wait for long.
    virtual ~LocalPostRecognizing() = default;

    // `wav` has the framing of PCM16WAV, and the result must fit `chunk.span()`. The main thread awaits this: do the
    // work elsewhere, and heed the stop token.
    virtual Task<PostChunkText> transcribe(std::string wav, PostSendingChunk chunk, Progress progress) = 0;
};

} // namespace orvane
