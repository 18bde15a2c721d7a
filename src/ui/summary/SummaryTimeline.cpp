/*
 * Places a summary's quotes in the time of its recording and tells from playback snapshots which
 * one is being heard. rebuild() fills the cues, follow() chooses the current one, and cue() and
 * lead() look them up. The pointers they return lead into cues_, so they must not be kept across a
 * rebuild(). quoteSpeaker() uses none of this state: it finds the transcript sentence behind a cue
 * and names its speaker.
 */
#include "ui/summary/SummaryTimeline.h"

#include "app/library/LibraryItem.h"
#include "app/speakers/MeetingSpeakers.h"
#include "app/transcript/ProviderSpeakerLabels.h"
#include "base/Text.h"

namespace orvane {

void SummaryTimeline::rebuild(const SummaryManifest& manifest, const std::vector<SummaryFact>& facts, bool stale) {
    recordingID_ = manifest.recordingID;
    // current_ stays as it was, so until the next follow() it may name a cue that is gone.
    cues_.clear();
    if (stale)
        return;
    for (const SummaryFact& fact : facts)
        for (std::size_t index = 0; const auto& [sourceID, quote] : fact.references) {
            if (const auto sentence = manifest.seekOf(sourceID, quote))
                cues_.push_back({{fact.id, index}, sentence->start, sentence->end});
            // Quotes without a place count too, so that an ID's reference remains the index into
            // fact.references. If only the first and third are located, their cues have 0 and 2.
            ++index;
        }
}

void SummaryTimeline::follow(const PlaybackSnapshot& snapshot) {
    // The old cue is kept for the tie-break below, while each early return leaves nothing current.
    const auto previous = std::exchange(current_, std::nullopt);
    if (snapshot.recordingID != recordingID_ ||
        !isOneOf(snapshot.status, PlaybackStatus::playing, PlaybackStatus::paused))
        return;
    for (const SummaryCue& cue : cues_) {
        // The end is exclusive: at position 5, of the cues 2 to 5 and 5 to 8 only the second is
        // heard.
        if (snapshot.position < cue.start || snapshot.position >= cue.end)
            continue;
        // Of three overlapping cues, the first is taken, the second replaces it if it was current
        // before, and the third replaces that if it was requested, which ends the search.
        if (!current_ || cue.id == requested_ || cue.id == previous)
            current_ = cue.id;
        if (cue.id == requested_)
            return;
    }
}

const SummaryCue* SummaryTimeline::cue(const SummaryCue::ID& id) const {
    const auto found = std::ranges::find(cues_, id, &SummaryCue::id);
    return found == cues_.end() ? nullptr : &*found;
}

const SummaryCue* SummaryTimeline::lead(std::string_view fact) const {
    if (isHeard(fact))
        return cue(*current_);
    const auto first = std::ranges::find_if(cues_, [&](const SummaryCue& cue) { return cue.id.fact == fact; });
    return first == cues_.end() ? nullptr : &*first;
}

std::optional<std::string> quoteSpeaker(const LibraryItem& item, const SummaryCue& cue, std::string_view quote,
                                        const MeetingSpeakers* roster) {
    const PostSentence* said = nullptr;
    bool named = false;
    for (const PostChunkText& chunk : item.recording.postTranscript)
        for (const PostSentence& sentence : chunk.sentences)
            if (sentence.start == cue.start && sentence.end == cue.end &&
                text::composed(sentence.text).contains(text::composed(quote))) {
                // A second match makes the speaker ambiguous, so there is no answer even if both
                // sentences have the same one.
                if (std::exchange(said, &sentence))
                    return std::nullopt;
                named = chunk.namedSpeakers.value_or(false);
            }
    if (!said)
        return std::nullopt;
    const auto& shown = item.providerSpeakerPresentation;
    if (!said->providerSpeakerID) {
        if (!roster || !shown)
            return std::nullopt;
        // The fingerprint ties the roster's answer to the publication that is shown.
        const auto local = roster->speaker(said->start, said->end, shown->publication.scope().fingerprint);
        return local.transform([](const MeetingSpeakers::Label& label) { return label.name; });
    }
    const std::string& label = *said->providerSpeakerID;
    // An alias belongs to scope, origin and label together, so the same label from another origin
    // can have another name.
    if (shown && shown->names)
        if (const auto* alias = shown->names->alias({shown->names->publication.scope(), said->origin, label}))
            return alias->name;
    return providerSpeakerText(label, named);
}

} // namespace orvane
