/*
 * Builds the excerpt of the newest sentences and decides which line ids survive from the previous
 * one. It walks old marks and new sentences in step, and the marks left by each call are the basis
 * of the next.
 */
#include "agent_share/live/LiveTranscriptWindow.h"

#include <algorithm>

namespace orvane {

LiveExcerpt LiveTranscriptWindow::snapshot(const Uuid& session, const Uuid& run, std::span<const Sentence> sentences,
                                           bool truncated) {
    const bool cut = truncated || sentences.size() > LiveExcerpt::lineLimit;
    sentences = sentences.last(std::min(sentences.size(), LiveExcerpt::lineLimit));
    if (session_ != session || run_ != run || (sentences.empty() && !marks_.empty())) {
        session_ = session;
        run_ = run;
        start_ = Uuid::random();
        marks_.clear();
    }

    const auto previous = std::exchange(marks_, {});
    auto next = previous.begin();
    // Older sentences may have dropped off the front: after 1, 2, 3, an excerpt of 2, 3, 4 resumes
    // at mark 2 and only 4 gets a new id.
    if (cut && !sentences.empty())
        next = std::ranges::find(previous, sentences.front().sourceID,
                                 [](const Mark& mark) { return mark.sentence.sourceID; });

    LiveExcerpt excerpt{.session = session, .truncated = cut, .startCursor = start_};
    for (const auto& sentence : sentences) {
        const bool unchanged = next != previous.end() && next->sentence == sentence;
        const auto id = unchanged ? next->position : Uuid::random();
        // The first line of a cut excerpt shrinks with every new sentence, which says nothing about those after it.
        const bool goesOn = unchanged || (cut && marks_.empty() && next != previous.end());
        // After an edited line every later one gets a new id too, as the walk ends here.
        next = goesOn ? std::next(next) : previous.end();
        marks_.push_back({sentence, id});
        excerpt.lines.push_back({sentence.start, sentence.text, id});
    }
    return excerpt;
}

} // namespace orvane
