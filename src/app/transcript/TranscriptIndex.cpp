/*
 * Searches a recording's transcripts once, on construction, and records the hits by row together
 * with the time spans of rows that can be placed in the audio. A chunk with complete sentences is
 * indexed sentence by sentence; otherwise, or when a match crosses sentences, it is cut into
 * blocks of running text. Hits are appended in reading order, so the order of the loops in the
 * constructor matters.
 */
#include "app/transcript/TranscriptIndex.h"

#include "base/Text.h"
#include "core/live/RealtimeSeekCalibration.h"

#include <ranges>

namespace orvane {
namespace {

constexpr std::size_t blockCharacters = 220;

std::vector<ByteRange> matchesIn(std::string_view text, const FoldedText& query) {
    return query.empty() ? std::vector<ByteRange>() : FoldedText(text).matches(query);
}

} // namespace

bool hasCompleteRows(const PostChunkText& chunk) {
    // Sentences "A." and "B." give the text "A. B." only when joined by a space, so each of the
    // three separators is tried before the chunk is called incomplete.
    const auto joinedBy = [&](std::string_view separator) {
        return chunk.fullText == text::join(chunk.sentences | std::views::transform(&PostSentence::text), separator);
    };
    return !chunk.sentences.empty() &&
           (chunk.coverage == TranscriptCoverage::complete || joinedBy("\n") || joinedBy("") || joinedBy(" "));
}

TranscriptIndex::TranscriptIndex(const Recording& recording, std::string_view query) {
    const FoldedText folded(text::trim(query));
    for (const PostChunkText& chunk : recording.postTranscript)
        addChunk(chunk, folded);
    for (const RealtimeDocument& document : recording.realtimeTranscript) {
        for (const RealtimeSentence& sentence : document.sentences | std::views::filter(&RealtimeSentence::isFinal)) {
            std::string id = sentence.id();
            addHits(id, sentence.text, folded, true);
            // A live sentence that cannot be placed on the saved audio still gets its hits, but no
            // span, so rowAt() never returns it.
            if (const auto range = RealtimeSeekCalibration::resolve(sentence, document))
                spans_.push_back({std::move(id), range->start, range->end, true});
        }
    }
    // Plain segments add hits only and can never be the answer of rowAt().
    for (const TranscriptSegment& segment : recording.transcript)
        addHits(segment.id.string(), segment.text, folded, false);
}

std::optional<std::string> TranscriptIndex::rowAt(double position, bool live) const {
    // The end is exclusive: with rows at 0 to 2 and 2 to 4 seconds, position 2 belongs to the
    // second. Where rows overlap, the one added first wins.
    for (const Span& span : spans_)
        if (span.live == live && span.start <= position && position < span.end)
            return span.id;
    return std::nullopt;
}

void TranscriptIndex::addChunk(const PostChunkText& chunk, const FoldedText& query) {
    if (!hasCompleteRows(chunk))
        return addBlocks(chunk, matchesIn(chunk.fullText, query));
    // `hits` already holds those of earlier chunks, so only growth from here tells whether a
    // sentence of this chunk matched.
    const std::size_t hitsBefore = hits.size();
    for (const PostSentence& sentence : chunk.sentences) {
        std::string id = sentence.id.string();
        addHits(id, sentence.text, query, false);
        if (sentence.canSeek())
            spans_.push_back({std::move(id), *sentence.start, *sentence.end, false});
    }
    if (hits.size() > hitsBefore)
        return;
    // Finds what lies across a boundary: "good morning" with "good" ending one sentence and
    // "morning" starting the next. An empty query matches nothing, so the chunk keeps its sentence
    // rows.
    if (const auto across = matchesIn(chunk.fullText, query); !across.empty())
        addBlocks(chunk, across);
}

void TranscriptIndex::addBlocks(const PostChunkText& chunk, const std::vector<ByteRange>& matches) {
    const std::string_view whole = chunk.fullText;
    std::vector<Block> list;
    auto match = matches.begin();
    for (std::size_t begin = 0; begin < whole.size();) {
        std::string id = fmt::format("{}/{}", chunk.origin.chunkID, list.size());
        // Without matches the whole text becomes one block. With them it is cut every 220
        // characters, which keeps the row named by a hit short.
        std::size_t end =
            matches.empty() ? whole.size() : begin + text::prefix(whole.substr(begin), blockCharacters).size();
        for (int occurrence = 0; match != matches.end() && match->begin < end; ++match) {
            // A match is never split. For 500 single-byte characters with a match at 215 to 225,
            // the first block ends at 225 instead of 220, and the next ones run to 445 and 500.
            end = std::max(end, match->end);
            hits.push_back({id, occurrence++, false});
        }
        list.push_back({std::move(id), std::string(whole.substr(begin, end - begin))});
        begin = end;
    }
    blocks[chunk.origin.chunkID] = std::move(list);
}

void TranscriptIndex::addHits(const std::string& row, std::string_view text, const FoldedText& query, bool live) {
    // Occurrences are numbered from 0 within each row, so the row and the number together pick out
    // one match.
    const int count = int(matchesIn(text, query).size());
    for (int occurrence = 0; occurrence < count; ++occurrence)
        hits.push_back({row, occurrence, live});
}

} // namespace orvane
