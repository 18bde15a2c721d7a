#pragma once

#include "base/FoldedText.h"
#include "core/library/Recording.h"

#include <map>

namespace orvane {

// Whether the chunk's sentences give its whole text, so that it can be shown sentence by sentence.
bool hasCompleteRows(const PostChunkText& chunk);

// Where a query matches in a recording's transcripts, and where their rows lie in the audio. A row is named by the id
// of its sentence, segment or block.
class TranscriptIndex {
public:
    struct Hit {
        std::string row;
        int occurrence = 0; // Within the row.
        bool live = false;

        bool operator==(const Hit&) const = default;
    };
    struct Block {
        std::string id;
        std::string text;
    };

    TranscriptIndex() = default;
    TranscriptIndex(const Recording& recording, std::string_view query);

    // The first row of that version which holds `position`, in seconds of the saved audio.
    std::optional<std::string> rowAt(double position, bool live) const;

    // In the order of reading: the transcript made afterwards, the live one, the plain segments.
    std::vector<Hit> hits;
    // By chunk, for those that are shown as running text: they lack complete rows, or match only across sentences.
    std::map<Uuid, std::vector<Block>> blocks;

private:
    struct Span {
        std::string id;
        double start = 0;
        double end = 0;
        bool live = false;
    };

    void addChunk(const PostChunkText& chunk, const FoldedText& query);
    void addBlocks(const PostChunkText& chunk, const std::vector<ByteRange>& matches);
    void addHits(const std::string& row, std::string_view text, const FoldedText& query, bool live);

    std::vector<Span> spans_;
};

} // namespace orvane
