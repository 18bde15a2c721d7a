/*
 * Walks the transcript backwards from its newest line until the line limit or the character budget
 * is spent, then reverses what it gathered into reading order. Both entry points share this walk.
 * The live one first narrows the sentences to the final ones of one origin and passes their ids
 * along in parallel.
 */
#include "core/summary/TranscriptExcerpt.h"

#include "base/Text.h"
#include "core/live/RealtimeSentence.h"

#include <algorithm>

namespace orvane {

namespace {

constexpr std::size_t lineLimit = 80;
constexpr std::size_t characterLimit = 12'000;

TranscriptExcerpt endOf(std::span<const TranscriptExcerpt::Line> lines, std::span<const std::int64_t> ids) {
    TranscriptExcerpt excerpt;
    auto budget = characterLimit;
    for (auto index = lines.size(); index-- > 0 && budget > 0 && excerpt.lines.size() < lineLimit;) {
        const auto& line = lines[index];
        if (text::isBlank(line.text))
            continue;
        const auto kept = text::suffix(line.text, budget);
        // With a budget of 100 and a line of 250 characters, the budget falls to 0 and the loop
        // ends. A cut line is therefore the last one visited, which is why the flag below may
        // simply be assigned on each pass.
        budget -= std::min(budget, text::characterCount(line.text));
        excerpt.truncated = kept.size() < line.text.size();
        excerpt.lines.push_back({line.startSeconds, std::string(kept)});
        if (!ids.empty())
            excerpt.liveSentenceIDs.push_back(ids[index]);
    }
    std::ranges::reverse(excerpt.lines);
    std::ranges::reverse(excerpt.liveSentenceIDs);
    excerpt.truncated |= excerpt.lines.size() < lines.size();
    return excerpt;
}

} // namespace

TranscriptExcerpt TranscriptExcerpt::of(std::span<const Line> lines) {
    return endOf(lines, {});
}

TranscriptExcerpt TranscriptExcerpt::ofLive(std::span<const RealtimeSentence> sentences, const RealtimeOrigin& origin) {
    // One more than fits, since the newest is often not final yet.
    const auto recent = sentences.last(std::min(sentences.size(), lineLimit + 1));
    std::vector<Line> lines;
    std::vector<std::int64_t> ids;
    for (const auto& sentence : recent)
        if (sentence.isFinal && sentence.origin == origin) {
            lines.push_back({sentence.beginMilliseconds.transform([](auto ms) { return ms / 1000.0; }), sentence.text});
            ids.push_back(sentence.sentenceID);
        }
    auto excerpt = endOf(lines, ids);
    // The shared walk sees just the window, so sentences older than it are accounted for here.
    excerpt.truncated |= recent.size() < sentences.size();
    return excerpt;
}

} // namespace orvane
