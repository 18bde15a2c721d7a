#pragma once

#include "core/speakers/SpeakerAnalysis.h"

#include <span>

// Where to cut a chunk of a meeting for recognition. Positions are 16 kHz samples from the chunk's start; the chunk
// is the `frames` frames from `offset` of the recording that the turns belong to.
namespace orvane::MeetingSegmentation {

struct Window {
    std::int64_t begin = 0;
    std::int64_t end = 0;

    bool operator==(const Window&) const = default;
};

// The middle of each short gap between two speakers.
std::vector<std::int64_t> changes(std::span<const SpeakerTurn> turns, std::int64_t offset, std::int64_t frames);
// Both edges of each turn that lies within another speaker's.
std::vector<std::int64_t> interruptions(std::span<const SpeakerTurn> turns, std::int64_t offset, std::int64_t frames);

// Speech in windows of at most 7.5 s, cut at switches or pauses, without the silence around it.
std::vector<Window> windows(std::span<const float> samples, std::span<const std::int64_t> switches);
// Everything, in windows of at most 26 s that are cut at quiet points.
std::vector<Window> contextWindows(std::span<const float> samples);

// Whether `text` ends by saying the same over and over.
bool isLoop(std::string_view text);

} // namespace orvane::MeetingSegmentation
