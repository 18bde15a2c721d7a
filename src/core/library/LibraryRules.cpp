#include "core/library/LibraryRules.h"

#include "base/Text.h"

#include <algorithm>
#include <map>

namespace orvane {

namespace {

// Whether `test` holds for one of the searched texts; it stops at the first.
bool anyText(const Recording& recording, const auto& test) {
    const auto inFinalSentences = [&](const RealtimeDocument& document) {
        return std::ranges::any_of(document.sentences, [&](const RealtimeSentence& sentence) {
            return sentence.isFinal && test(sentence.text);
        });
    };
    return test(recording.title) || std::ranges::any_of(recording.transcript, test, &TranscriptSegment::text) ||
           std::ranges::any_of(recording.postTranscript, test, &PostChunkText::fullText) ||
           std::ranges::any_of(recording.realtimeTranscript, inFinalSentences);
}

} // namespace

SearchableRecording::SearchableRecording(const Recording& recording) {
    anyText(recording, [this](const std::string& text) {
        texts_.emplace_back(text);
        return false;
    });
}

bool SearchableRecording::matches(const FoldedText& query) const {
    return query.empty() || std::ranges::any_of(texts_, [&](const FoldedText& text) { return text.contains(query); });
}

namespace LibraryRules {

FoldedText foldQuery(std::string_view query) {
    return FoldedText(text::trim(query));
}

std::vector<Recording> search(std::span<const Recording> recordings, std::string_view query) {
    const auto pattern = foldQuery(query);
    const auto matches = [&](const std::string& text) { return FoldedText(text).contains(pattern); };
    std::multimap<Date, const Recording*, std::greater<>> newestFirst;
    for (const auto& recording : recordings)
        if (pattern.empty() || anyText(recording, matches))
            newestFirst.emplace(recording.createdAt, &recording);
    std::vector<Recording> found;
    for (const auto& [date, recording] : newestFirst)
        found.push_back(*recording);
    return found;
}

std::vector<ByteRange> matchRanges(std::string_view text, std::string_view query) {
    return FoldedText(text).matches(foldQuery(query));
}

std::optional<Uuid> reconciledSelection(const std::optional<Uuid>& selection, std::span<const Recording> visible) {
    const bool isVisible = selection && std::ranges::find(visible, *selection, &Recording::id) != visible.end();
    return isVisible ? selection : std::nullopt;
}

std::optional<TranscriptSegment> segment(double time, std::span<const TranscriptSegment> segments) {
    for (const auto& candidate : segments)
        if (candidate.range.contains(time))
            return candidate;
    return std::nullopt;
}

} // namespace LibraryRules

} // namespace orvane
