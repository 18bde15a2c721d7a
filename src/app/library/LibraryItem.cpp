/*
 * Builds an item from its stored row and tells whether its transcripts hold text, going by the
 * outlines too where those stand in for sentences not read.
 */
#include "app/library/LibraryItem.h"

#include <algorithm>

namespace orvane {

// `recording` is declared before `local`, so it is taken from `row` before the move.
LibraryItem::LibraryItem(LocalRecording row) : recording(row.recording()), local(std::move(row)) {}

bool LibraryItem::hasTranscript() const {
    const auto documentHasText = [](const RealtimeDocument& document) { return !document.sentences.empty(); };
    return !recording.transcript.empty() || (postOutline && postOutline->hasText) ||
           std::ranges::any_of(recording.postTranscript, &PostChunkText::hasText) ||
           (liveOutline && liveOutline->hasText) || std::ranges::any_of(recording.realtimeTranscript, documentHasText);
}

} // namespace orvane
