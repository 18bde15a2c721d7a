#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane::SpeakerLimits {

inline constexpr int sampleRate = 16000;
inline constexpr std::int64_t windowFrames = 480'000;
inline constexpr std::int64_t overlapFrames = 80'000;
inline constexpr std::size_t maximumWindows = 2048;
inline constexpr std::size_t maximumSlots = 32;
inline constexpr std::size_t maximumWindowResults = 512;
inline constexpr std::size_t maximumSegments = 20'000;
inline constexpr std::size_t maximumPeople = 1000;
inline constexpr std::size_t maximumTemplates = 10;
inline constexpr std::size_t embeddingDimensions = 256;
inline constexpr std::size_t rhoDimensions = 128;
// The seconds of the longest recording for which the standard model is offered.
inline constexpr double standardDuration = 3600;
// Sources, analyses and voiceprints are comparable only when their audio was prepared in the same way.
inline constexpr std::string_view preprocessing = "mono16k-prefix16384-locked-channel-v1";

} // namespace orvane::SpeakerLimits
