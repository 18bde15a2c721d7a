/*
 * Decides when a sentence's times are usable, and reduces a chunk to an outline that can later
 * stand in for it without its text.
 */
#include "core/post/PostChunkText.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace orvane {

bool PostSentence::canSeek() const {
    // A finite end is enough: the start lies between 0 and it, and a NaN fails the comparisons.
    return start && end && *start >= 0 && *start < *end && std::isfinite(*end);
}

std::optional<std::string> PostSentence::speakerNamespace() const {
    if (!providerSpeakerID)
        return std::nullopt;
    return fmt::format("{}/{}/{}/{}", origin.jobID, origin.chunkID, origin.attemptID, *providerSpeakerID);
}

PostChunkOutline PostChunkOutline::of(const PostChunkText& chunk) {
    PostChunkOutline outline{.coverage = chunk.coverage,
                             .origin = chunk.origin,
                             .namedSpeakers = chunk.namedSpeakers,
                             .hasText = chunk.hasText()};
    // The views point into `chunk`, which outlives the set.
    std::set<std::string_view> seen;
    for (const auto& sentence : chunk.sentences) {
        outline.foreignSentences = outline.foreignSentences || sentence.origin != chunk.origin;
        if (sentence.providerSpeakerID && seen.insert(*sentence.providerSpeakerID).second)
            outline.labels.push_back(*sentence.providerSpeakerID);
    }
    return outline;
}

PostChunkText PostChunkOutline::chunk(bool labelled) const {
    PostChunkText outlined{.coverage = coverage, .origin = origin, .namedSpeakers = namedSpeakers};
    // The id is the default one, not the random one a sentence otherwise gets, so that the same
    // outline gives equal chunks each time.
    if (labelled)
        for (const auto& label : labels)
            outlined.sentences.push_back({.id = Uuid(), .providerSpeakerID = label, .origin = origin});
    return outlined;
}

} // namespace orvane
