#include "core/post/PostChunkText.h"

#include <cmath>

namespace orvane {

bool PostSentence::canSeek() const {
    return start && end && *start >= 0 && *start < *end && std::isfinite(*end);
}

std::optional<std::string> PostSentence::speakerNamespace() const {
    if (!providerSpeakerID)
        return std::nullopt;
    return fmt::format("{}/{}/{}/{}", origin.jobID, origin.chunkID, origin.attemptID, *providerSpeakerID);
}

} // namespace orvane
