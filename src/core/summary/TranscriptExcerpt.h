#pragma once

#include "base/JsonFields.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane {

struct RealtimeOrigin;
struct RealtimeSentence;

// The end of a transcript, within 80 lines and 12,000 characters. Its oldest line may be only a tail.
struct TranscriptExcerpt {
    struct Line {
        std::optional<double> startSeconds;
        std::string text;
        ORVANE_JSON_FIELDS(startSeconds, text)

        bool operator==(const Line&) const = default;
    };

    static TranscriptExcerpt of(std::span<const Line> lines);
    // Of the final sentences of one run.
    static TranscriptExcerpt ofLive(std::span<const RealtimeSentence> sentences, const RealtimeOrigin& origin);

    std::vector<Line> lines;
    // Whether anything of the transcript was left out.
    bool truncated = false;
    // Of a live excerpt: the id of each line's sentence.
    std::vector<std::int64_t> liveSentenceIDs;

    bool operator==(const TranscriptExcerpt&) const = default;
};

} // namespace orvane
