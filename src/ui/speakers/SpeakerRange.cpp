/*
 * Moves one edge of a stretch and keeps the other; only the kept edge limits the move, so staying
 * inside the bounds is the caller's part.
 */
#include "ui/speakers/SpeakerRange.h"

#include <algorithm>
#include <cmath>

namespace orvane::SpeakerRange {

std::int64_t minimumLength(FrameRange bounds) {
    return std::min<std::int64_t>(1600, bounds.size());
}

// In bounds of 50,000 frames, a stretch ending at 20,000 takes 18,400 as its latest start, even
// for a value of 19,500.
FrameRange withStart(FrameRange bounds, FrameRange frames, double value) {
    return {std::min(std::int64_t(std::llround(value)), frames.end - minimumLength(bounds)), frames.end};
}

FrameRange withEnd(FrameRange bounds, FrameRange frames, double value) {
    return {frames.start, std::max(std::int64_t(std::llround(value)), frames.start + minimumLength(bounds))};
}

} // namespace orvane::SpeakerRange
