#pragma once

#include "core/live/RealtimeSentence.h"

namespace orvane {

// Numbers the results of a recognizer on the device: a partial one has the id of the final one that will replace it.
class RealtimeTranscriptMapper {
public:
    explicit RealtimeTranscriptMapper(const RealtimeOrigin& origin) : origin_(origin) {}

    // The text is trimmed and repaired to valid UTF-8. A blank one gives nothing, and too long a one fails with
    // invalidResponse; neither uses up an id.
    std::optional<RealtimeSentence> map(std::string_view text, bool isFinal, double startSeconds,
                                        double durationSeconds);

private:
    RealtimeOrigin origin_;
    std::int64_t nextSentenceID_ = 0;
};

} // namespace orvane
