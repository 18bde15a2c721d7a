#pragma once

#include "agent_share/ShareRecords.h"

#include <cstdint>

// What the reader answers. The members' names are the keys that agents see.
namespace orvane {

// A Date that JSON shows as an ISO 8601 time with the local offset.
struct ShareTime {
    Date date;

    Json toJson() const;
};

struct ShareSearchQuery {
    std::string text;
    // Absent: every project. Empty: none.
    std::optional<std::vector<std::string>> projectIDs;
    std::optional<std::string> kind;
    std::optional<Date> from;
    std::optional<Date> to;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> cursor;
};

// What a search hit and a recording's detail have in common.
struct ShareHeading {
    std::string id;
    std::string title;
    std::string kind;
    std::optional<std::string> projectID;
    std::optional<std::string> projectName;
    ShareTime recordedAt;
    std::optional<std::string> intent;
};

struct ShareSearchHit : ShareHeading {
    std::string snippet;
    std::optional<std::string> matchSource;
    std::optional<double> matchStart;
    std::int64_t matchCount = 0;
    std::string openURL;
    ORVANE_JSON_FIELDS(id, title, kind, projectID, projectName, recordedAt, intent, snippet, matchSource, matchStart,
                       matchCount, openURL)
};

struct ShareSearchPage {
    std::vector<ShareSearchHit> hits;
    std::optional<std::int64_t> nextCursor;
    std::int64_t total = 0;
};

struct ShareTranscriptSegment : ShareSegment {
    std::int64_t seq = 0;
    std::optional<std::string> openURL;
    ORVANE_JSON_FIELDS(seq, start, end, speaker, text, openURL)
};

struct ShareTranscriptPage {
    std::string recordingID;
    std::vector<ShareTranscriptSegment> segments;
    std::optional<std::int64_t> nextCursor;
    std::int64_t totalSegments = 0;
    ORVANE_JSON_FIELDS(recordingID, segments, nextCursor, totalSegments)
};

struct ShareRecordingDetail : ShareHeading {
    std::string timeSource;
    double duration = 0;
    std::optional<std::string> transcriptSource;
    std::optional<std::string> transcriptVersion;
    std::optional<std::string> summaryState;
    std::vector<ShareSummaryItem> summary;
    ShareTranscriptPage transcript;
    std::string openURL;
    ORVANE_JSON_FIELDS(id, title, kind, projectID, projectName, recordedAt, timeSource, intent, duration,
                       transcriptSource, transcriptVersion, summaryState, summary, transcript, openURL)
};

} // namespace orvane
