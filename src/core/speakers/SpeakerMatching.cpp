/*
 * Compares voiceprints and decides whether one match is good enough to name. Vectors are brought
 * to unit length, so that their dot product is the cosine. candidate() keeps the best score of
 * each person and leaves the decision to clearWinner(), which also links the voices of different
 * windows.
 */
#include "core/speakers/SpeakerMatching.h"

#include "base/Error.h"
#include "base/Sha256.h"
#include "core/speakers/SpeakerError.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace orvane::SpeakerMatching {

namespace {

// Sums in double to limit rounding. It reads as many values from `b` as `a` has, so `b` must not
// be shorter.
double dot(std::span<const float> a, std::span<const float> b) {
    return std::inner_product(a.begin(), a.end(), b.begin(), 0.0, std::plus(), std::multiplies<double>());
}

} // namespace

std::vector<float> normalized(std::span<const float> vector) {
    // A NaN or an infinity in the vector carries over into the norm, so this one check covers all
    // values. The lower bound rules out dividing by zero.
    const double norm = std::sqrt(dot(vector, vector));
    require(vector.size() == SpeakerLimits::embeddingDimensions && std::isfinite(norm) && norm > 1e-12,
            SpeakerError::invalidProfile);
    std::vector<float> unit;
    for (const float value : vector)
        unit.push_back(static_cast<float>(value / norm));
    return unit;
}

double cosine(std::span<const float> a, std::span<const float> b) {
    // Rounding can push the product of two unit vectors slightly past 1.
    return std::clamp(dot(normalized(a), normalized(b)), -1.0, 1.0);
}

std::optional<Winner> clearWinner(const std::map<Uuid, double>& scores) {
    std::vector<std::pair<Uuid, double>> ranked(scores.begin(), scores.end());
    std::ranges::stable_sort(ranked, std::greater(), &std::pair<Uuid, double>::second);
    if (ranked.empty())
        return std::nullopt;
    const auto [id, score] = ranked.front();
    // Without a rival the score is its own margin. Scores of 0.90 and 0.80 have a winner; 0.90 and
    // 0.85 have none.
    const double margin = ranked.size() > 1 ? score - ranked[1].second : score;
    return score >= minimumScore && margin >= minimumMargin ? std::optional(Winner{id, score, margin}) : std::nullopt;
}

std::optional<SpeakerMatch> candidate(std::span<const float> vector, std::span<const SpeakerVoiceTemplate> templates,
                                      std::string_view modelDigest, std::int64_t cleanSpeechFrames) {
    require(templates.size() <= SpeakerLimits::maximumPeople * SpeakerLimits::maximumTemplates,
            SpeakerError::resourceLimit);
    // Called only for its check: an unusable vector fails even when there is too little speech or
    // no template.
    normalized(vector);
    if (cleanSpeechFrames < minimumCleanFrames || !isSha256Hex(modelDigest))
        return std::nullopt;

    std::map<Uuid, double> scores;
    std::map<Uuid, std::int64_t> revisions;
    for (const auto& known : templates) {
        if (known.modelDigest != modelDigest || known.preprocessing != SpeakerLimits::preprocessing ||
            known.revision < 1)
            continue;
        const double score = cosine(vector, known.vector);
        // One score per person: otherwise two templates of the same person would compete, and
        // their small difference would look like an unclear match.
        if (score > (scores.contains(known.personID) ? scores[known.personID] : -1)) {
            scores[known.personID] = score;
            revisions[known.personID] = known.revision;
        }
    }
    return clearWinner(scores).transform([&](const Winner& winner) {
        return SpeakerMatch{winner.id, revisions[winner.id], winner.score, winner.margin};
    });
}

} // namespace orvane::SpeakerMatching
