#pragma once

#include "base/FoldedText.h"
#include "core/library/Recording.h"

#include <span>

namespace orvane {

// What a search looks at in one recording: its title and its transcripts, without the live sentences that are not
// final. Folding is the costly half of a search, so keep this for as long as the recording is unchanged.
class SearchableRecording {
public:
    explicit SearchableRecording(const Recording& recording);

    // `query` comes from LibraryRules::foldQuery(). A blank one matches every recording.
    bool matches(const FoldedText& query) const;

private:
    std::vector<FoldedText> texts_;
};

// A query is trimmed and then matched as one pattern, ignoring case and diacritics but not width.
namespace LibraryRules {

FoldedText foldQuery(std::string_view query);

// The recordings that match, newest first; those of the same moment keep their order.
std::vector<Recording> search(std::span<const Recording> recordings, std::string_view query);

std::vector<ByteRange> matchRanges(std::string_view text, std::string_view query);

// The selection while it is visible. It never moves to another recording.
std::optional<Uuid> reconciledSelection(const std::optional<Uuid>& selection, std::span<const Recording> visible);

// The first segment that contains `time`.
std::optional<TranscriptSegment> segment(double time, std::span<const TranscriptSegment> segments);

} // namespace LibraryRules

} // namespace orvane
