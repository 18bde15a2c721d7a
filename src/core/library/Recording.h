#pragma once

#include "base/Date.h"
#include "base/Uuid.h"
#include "core/library/TimeRange.h"
#include "core/live/RealtimeDocument.h"
#include "core/post/PostChunkText.h"

#include <memory>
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

// The finished chunks of a recording's post transcript, in order. Copies share them rather than copy them: the
// library's list holds every recording, and a transcript is most of what a recording holds. Immutable.
class SharedChunks {
public:
    using value_type = PostChunkText;
    using size_type = std::size_t;
    using const_iterator = std::vector<PostChunkText>::const_iterator;
    using iterator = const_iterator;

    SharedChunks() = default;
    SharedChunks(std::vector<PostChunkText> chunks)
        : chunks_(std::make_shared<const std::vector<PostChunkText>>(std::move(chunks))) {}
    SharedChunks(std::initializer_list<PostChunkText> chunks) : SharedChunks(std::vector(chunks)) {}
    // Shares those that another holder already has.
    explicit SharedChunks(std::shared_ptr<const std::vector<PostChunkText>> chunks) : chunks_(std::move(chunks)) {}

    const std::vector<PostChunkText>& chunks() const {
        static const std::vector<PostChunkText> none;
        return chunks_ ? *chunks_ : none;
    }
    const_iterator begin() const { return chunks().begin(); }
    const_iterator end() const { return chunks().end(); }
    const PostChunkText* data() const { return chunks().data(); }
    bool empty() const { return chunks().empty(); }
    size_type size() const { return chunks().size(); }
    const PostChunkText& at(size_type index) const { return chunks().at(index); }
    const PostChunkText& operator[](size_type index) const { return chunks()[index]; }

    bool operator==(const SharedChunks& other) const { return chunks_ == other.chunks_ || chunks() == other.chunks(); }

private:
    std::shared_ptr<const std::vector<PostChunkText>> chunks_;
};

// A recording as the list, the search and the detail screen see it.
struct Recording {
    Uuid id;
    std::string title;
    Date createdAt;
    double duration = 0;
    std::vector<TranscriptSegment> transcript;
    SharedChunks postTranscript;
    std::vector<RealtimeDocument> realtimeTranscript;

    bool operator==(const Recording&) const = default;
};

} // namespace orvane
