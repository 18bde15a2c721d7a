/*
 * Turns recognizer results, timed in seconds, into numbered sentences timed in milliseconds.
 */
#include "core/live/RealtimeTranscriptMapper.h"

#include "base/Text.h"

namespace orvane {

std::optional<RealtimeSentence> RealtimeTranscriptMapper::map(std::string_view text, bool isFinal, double startSeconds,
                                                              double durationSeconds) {
    auto words = text::repairUtf8(text::trim(text));
    if (words.empty())
        return std::nullopt;
    RealtimeSentence sentence(nextSentenceID_, std::move(words), isFinal, startSeconds * 1000,
                              (startSeconds + durationSeconds) * 1000, origin_);
    // Two partials and their final one all get id 0, and the next result gets 1. Advancing after
    // construction keeps the id free if that fails.
    if (isFinal)
        ++nextSentenceID_;
    return sentence;
}

} // namespace orvane
