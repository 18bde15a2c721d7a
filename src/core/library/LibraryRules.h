#pragma once

#include "base/FoldedText.h"
#include "core/library/Recording.h"

#include <span>

namespace orvane {

// A query is trimmed and then matched as one pattern, ignoring case and diacritics but not width.
namespace LibraryRules {

FoldedText foldQuery(std::string_view query);

// Whether a search finds `recording`, and the transcript around its first hit there. The whole texts of its post
// transcript's chunks, and those of the final sentences of its live transcripts, are given apart, in order, as the
// list does not keep them. `query` comes from foldQuery().
struct RecordingHit {
    // Absent when only the title has the hit.
    std::optional<std::string> excerpt;

    bool operator==(const RecordingHit&) const = default;
};
std::optional<RecordingHit> find(const Recording& recording, std::span<const std::string> postTexts,
                                 std::span<const std::string> liveTexts, const FoldedText& query);

// The recordings that match, newest first; those of the same moment keep their order.
std::vector<Recording> search(std::span<const Recording> recordings, std::string_view query);

std::vector<ByteRange> matchRanges(std::string_view text, std::string_view query);

// The selection while it is visible. It never moves to another recording.
std::optional<Uuid> reconciledSelection(const std::optional<Uuid>& selection, std::span<const Recording> visible);

// The first segment that contains `time`.
std::optional<TranscriptSegment> segment(double time, std::span<const TranscriptSegment> segments);

} // namespace LibraryRules

} // namespace orvane
