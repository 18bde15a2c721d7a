#pragma once

#include "base/Uuid.h"
#include "core/speakers/SpeakerLimits.h"

#include <map>
#include <span>
#include <vector>

namespace orvane {

// A remembered voiceprint. It is comparable only with those of the same model and preprocessing.
struct SpeakerVoiceTemplate {
    Uuid personID;
    std::int64_t revision = 0;
    std::string modelDigest;
    std::string preprocessing;
    std::vector<float> vector;
};

struct SpeakerMatch {
    Uuid personID;
    std::int64_t revision = 0;
    double score = 0;
    // The lead over the next person.
    double margin = 0;

    bool operator==(const SpeakerMatch&) const = default;
};

// A vector that is not 256 finite values with a length fails with SpeakerError::invalidProfile.
namespace SpeakerMatching {

inline constexpr double minimumScore = 0.82;
inline constexpr double minimumMargin = 0.08;
// Six seconds of one voice alone: the least that a voiceprint is made from.
inline constexpr std::int64_t minimumCleanFrames = 96'000;

std::vector<float> normalized(std::span<const float> vector);
double cosine(std::span<const float> a, std::span<const float> b);

struct Winner {
    Uuid id;
    double score = 0;
    double margin = 0;
};

// The highest of `scores`, provided that it is high enough and clearly ahead of the next.
std::optional<Winner> clearWinner(const std::map<Uuid, double>& scores);

// The person whose voice `vector` clearly is, if any.
std::optional<SpeakerMatch> candidate(std::span<const float> vector, std::span<const SpeakerVoiceTemplate> templates,
                                      std::string_view modelDigest, std::int64_t cleanSpeechFrames);

} // namespace SpeakerMatching

} // namespace orvane
