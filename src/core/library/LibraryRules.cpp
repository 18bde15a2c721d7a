/*
 * Finds recordings for a query, cuts the excerpt shown with a hit, and looks up the selection and
 * the segment at a time. Queries pass through foldQuery(), so search(), find() and matchRanges()
 * compare folded text alike. search() reads the texts that a recording holds itself, while find()
 * takes the post and live texts from its caller and reads only the title and transcript from the
 * recording. Nothing here keeps state between calls.
 */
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
            // Text of a sentence that is not final never makes a recording match.
            return sentence.isFinal && test(sentence.text);
        });
    };
    return test(recording.title) || std::ranges::any_of(recording.transcript, test, &TranscriptSegment::text) ||
           std::ranges::any_of(recording.postTranscript, test, &PostChunkText::fullText) ||
           std::ranges::any_of(recording.realtimeTranscript, inFinalSentences);
}

// The transcript's texts in the order in which an excerpt is looked for.
std::vector<std::string_view> transcriptTexts(const Recording& recording, std::span<const std::string> postTexts,
                                              std::span<const std::string> liveTexts) {
    // The views borrow from the recording and from both spans, so they must not outlive them.
    std::vector<std::string_view> texts(postTexts.begin(), postTexts.end());
    texts.insert(texts.end(), liveTexts.begin(), liveTexts.end());
    for (const auto& segment : recording.transcript)
        texts.push_back(segment.text);
    return texts;
}

// `hit` is a byte offset into `candidate`, while the limits count characters. In plain ASCII a hit
// at byte 20 starts the excerpt at byte 12, with an ellipsis; a hit at byte 5 starts it at 0,
// without one. The 72 characters include those before the hit.
std::string excerptAt(std::string_view candidate, std::size_t hit) {
    constexpr std::size_t charactersBefore = 8;
    constexpr std::size_t charactersInAll = 72;
    const std::size_t start = hit - text::suffix(candidate.substr(0, hit), charactersBefore).size();
    return (start > 0 ? "…" : "") + text::replaceAll(text::prefix(candidate.substr(start), charactersInAll), "\n", " ");
}

} // namespace

namespace LibraryRules {

FoldedText foldQuery(std::string_view query) {
    return FoldedText(text::trim(query));
}

std::optional<RecordingHit> find(const Recording& recording, std::span<const std::string> postTexts,
                                 std::span<const std::string> liveTexts, const FoldedText& query) {
    // An empty query finds every recording, without an excerpt.
    if (query.empty())
        return RecordingHit{};
    // A hit in the title does not end the search, as a transcript may still give an excerpt.
    bool found = FoldedText(recording.title).contains(query);
    for (const std::string_view candidate : transcriptTexts(recording, postTexts, liveTexts)) {
        const FoldedText folded(candidate);
        if (!folded.contains(query))
            continue;
        if (const auto hits = folded.matches(query, 1); !hits.empty())
            return RecordingHit{excerptAt(candidate, hits.front().begin)};
        // The text contains the query but gave no range to cut at, so a later text may still
        // supply the excerpt.
        found = true;
    }
    return found ? std::optional(RecordingHit{}) : std::nullopt;
}

std::vector<Recording> search(std::span<const Recording> recordings, std::string_view query) {
    const auto pattern = foldQuery(query);
    const auto matches = [&](const std::string& text) { return FoldedText(text).contains(pattern); };
    // Equal keys of a multimap keep their insertion order. It holds pointers into `recordings`, so
    // only the matches are copied.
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

// Ranges are open at their end: with segments 0–5 and 5–8, time 5 gives the second. A time in a
// gap gives nothing.
std::optional<TranscriptSegment> segment(double time, std::span<const TranscriptSegment> segments) {
    for (const auto& candidate : segments)
        if (candidate.range.contains(time))
            return candidate;
    return std::nullopt;
}

} // namespace LibraryRules

} // namespace orvane
