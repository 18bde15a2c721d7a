#pragma once

#include "core/speakers/SpeakerWindow.h"

// The edges of a stretch that is narrowed inside fixed bounds. The stretch never gets shorter than a tenth of a
// second, or than the bounds when they are shorter still, and an edge dragged past the other stops short of it.
namespace orvane::SpeakerRange {

std::int64_t minimumLength(FrameRange bounds);
// `value` is a slider's, rounded to the nearest frame.
FrameRange withStart(FrameRange bounds, FrameRange frames, double value);
FrameRange withEnd(FrameRange bounds, FrameRange frames, double value);

} // namespace orvane::SpeakerRange
