#pragma once

#include "base/JsonFields.h"
#include "base/Uuid.h"

#include <span>
#include <vector>

namespace orvane {

// The newest confirmed sentences of the recording in progress, oldest first. A line's id is the cursor after it.
struct LiveExcerpt {
    static constexpr std::size_t lineLimit = 80;

    struct Line {
        std::optional<double> startSeconds;
        std::string text;
        std::optional<Uuid> id;
        ORVANE_JSON_FIELDS(startSeconds, text, id)
    };

    Uuid session;
    std::vector<Line> lines;
    // Whether older sentences were left out.
    std::optional<bool> truncated;
    // The cursor before the first line.
    std::optional<Uuid> startCursor;
    ORVANE_JSON_FIELDS(session, lines, truncated, startCursor)
};

// Keeps the ids of unchanged lines from one excerpt to the next. An edited line, another run or another session
// gets fresh ids, so that a cursor from before the change is not found.
class LiveTranscriptWindow {
public:
    struct Sentence {
        std::int64_t sourceID = 0;
        std::optional<double> start;
        std::string text;

        bool operator==(const Sentence&) const = default;
    };

    // `truncated` says that the caller left older sentences out, and may have cut the first one short.
    LiveExcerpt snapshot(const Uuid& session, const Uuid& run, std::span<const Sentence> sentences, bool truncated);

private:
    struct Mark {
        Sentence sentence;
        Uuid position;
    };

    std::optional<Uuid> session_;
    std::optional<Uuid> run_;
    Uuid start_;
    std::vector<Mark> marks_;
};

} // namespace orvane
