#pragma once

#include "base/Date.h"
#include "base/Uuid.h"
#include "core/library/TimeRange.h"
#include "core/live/RealtimeDocument.h"
#include "core/post/PostChunkText.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane {

// A person of the speaker catalogue.
struct PersonID {
    Uuid rawValue;

    auto operator<=>(const PersonID&) const = default;
};

// The same label in two recordings names two different speakers.
struct MeetingSpeakerLabel {
    Uuid recordingID;
    std::string value;

    auto operator<=>(const MeetingSpeakerLabel&) const = default;
};

struct TranscriptSegment {
    Uuid id;
    TimeRange range;
    std::string text;
    std::optional<MeetingSpeakerLabel> speaker;
    std::optional<PersonID> personID;

    bool operator==(const TranscriptSegment&) const = default;
};

// A recording as the list, the search and the detail screen see it.
struct Recording {
    Uuid id;
    std::string title;
    Date createdAt;
    double duration = 0;
    std::vector<TranscriptSegment> transcript;
    std::vector<PostChunkText> postTranscript;
    std::vector<RealtimeDocument> realtimeTranscript;

    bool operator==(const Recording&) const = default;
};

} // namespace orvane
