#pragma once

#include "core/speakers/SpeakerAnalysis.h"

// Where one speaker talks alone. Input that cannot be judged gives "nowhere" or "nobody", never an error.
namespace orvane::SpeakerRules {

// The stretches of a window in which `label` speaks and no other label does, in order and joined where they touch.
std::vector<FrameRange> cleanSpeechRanges(std::string_view label, std::span<const SpeakerSegment> segments);
std::int64_t cleanSpeechFrames(std::string_view label, std::span<const SpeakerSegment> segments);

// The slot that speaks alone between two times in seconds. Pauses of up to 0.4 s, a fifth in all, are allowed.
std::optional<Uuid> transcriptSpeaker(std::optional<double> start, std::optional<double> end,
                                      std::span<const SpeakerTurn> turns);
// The same without any pause, and only for times that are known to follow the recording's clock.
std::optional<Uuid> mappedSpeaker(std::optional<double> start, std::optional<double> end, bool clockTrusted,
                                  std::span<const SpeakerTurn> turns);
std::optional<Uuid> soleSpeaker(FrameRange frames, std::span<const SpeakerTurn> turns, std::int64_t longestPause = 0);

} // namespace orvane::SpeakerRules
