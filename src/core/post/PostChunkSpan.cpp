/*
 * Fits sentence times to the stretch of the recording that a chunk covers, and checks that
 * finished sentences keep to it.
 */
#include "core/post/PostChunkSpan.h"

#include "base/Numbers.h"

namespace orvane {

bool PostChunkSpan::isValid(std::int64_t maximumFrames) const {
    // endSeconds() adds the same two numbers unchecked, so their sum has to fit.
    return startFrame >= 0 && frameCount >= 1 && frameCount <= maximumFrames && checkedAdd(startFrame, frameCount);
}

bool PostChunkSpan::place(PostSentence& sentence, double start, double end) const {
    start = std::max(start, startSeconds());
    end = std::min(end, endSeconds());
    // Written as a negation so that a NaN on either side is refused too.
    if (!(start < end))
        return false;
    sentence.start = start;
    sentence.end = end;
    return true;
}

bool PostChunkSpan::holds(const PostSentence& sentence) const {
    if (sentence.origin != origin)
        return false;
    if (!sentence.start && !sentence.end)
        return true;
    return sentence.canSeek() && *sentence.start >= startSeconds() && *sentence.end <= endSeconds();
}

} // namespace orvane
