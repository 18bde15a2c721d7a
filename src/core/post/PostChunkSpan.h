#pragma once

#include "core/post/PCM16WAV.h"
#include "core/post/PostChunkText.h"

namespace orvane {

// Which attempt an answer belongs to, and where its audio lies in the recording, in 16 kHz frames.
struct PostChunkSpan {
    TranscriptOrigin origin;
    std::int64_t startFrame = 0;
    std::int64_t frameCount = 0;

    // Whether it is a stretch of 1 to `maximumFrames` frames.
    bool isValid(std::int64_t maximumFrames) const;
    double startSeconds() const { return static_cast<double>(startFrame) / PCM16WAV::sampleRate; }
    double endSeconds() const { return static_cast<double>(startFrame + frameCount) / PCM16WAV::sampleRate; }

    // Gives `sentence` the times `start` to `end` of the recording, cut to the chunk. When nothing of them is left
    // it stays untimed, and the result is false.
    bool place(PostSentence& sentence, double start, double end) const;
    // Whether `sentence` has this origin, and either no times or a span within the chunk.
    bool holds(const PostSentence& sentence) const;
};

} // namespace orvane
