#pragma once

#include "core/speakers/SpeakerWindow.h"

#include <span>

namespace orvane::SpeakerRules {

// Where to take voiceprints in a whole recording: the stretches in which one label speaks alone, bridged over pauses
// of up to half a second in which nobody else speaks, cut into chunks of at most 10 s that begin 5 s apart. Stretches
// under a second give none. By label, then start.
std::vector<SpeakerSegment> embeddingChunks(std::span<const SpeakerSegment> segments);

} // namespace orvane::SpeakerRules
