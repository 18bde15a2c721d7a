/*
 * Gives the labels of each window slots that last for the whole recording. Each window is
 * validated, its segments are reduced to the part it owns, and each remaining label gets a slot by
 * its name or by its voice. The voice is also compared with the catalogue to suggest a person.
 * Slots found in one window are remembered for the next, so one assigner has to see all windows of
 * a recording, in order.
 */
#include "core/speakers/SlotAssigner.h"

#include "base/Error.h"
#include "core/speakers/SoloSpeech.h"
#include "core/speakers/SpeakerError.h"

#include <algorithm>

namespace orvane {

namespace {

struct Voice {
    std::vector<float> vector;
    std::int64_t cleanFrames = 0;
};

// The embedding of `label` that covers the most of its solo speech, if that is enough.
std::optional<Voice> bestVoice(const std::string& label, const SpeakerWindowResult& result) {
    const auto clean = SpeakerRules::cleanSpeechRanges(label, result.segments);
    std::optional<Voice> best;
    // An embedding counts only with six seconds of solo speech inside its own range. On a tie the
    // earlier one stays, because the comparison is strict.
    for (const auto& embedding : result.embeddings) {
        std::int64_t covered = 0;
        for (const auto& range : clean)
            covered += std::max<std::int64_t>(0, std::min(embedding.endFrame, range.end) -
                                                     std::max(embedding.startFrame, range.start));
        if (embedding.label == label && covered >= SpeakerMatching::minimumCleanFrames &&
            (!best || covered > best->cleanFrames))
            best = Voice{SpeakerMatching::normalized(embedding.vector), covered};
    }
    return best;
}

} // namespace

WindowTurns SlotAssigner::accept(const SpeakerWindow& window, const SpeakerWindowResult& result) {
    result.validate(window.frameCount());
    auto kept = result.segments;
    // Segment frames are relative to the window, ownEndFrame() to the recording. What starts at or
    // after that end is dropped here, but bestVoice() still gets the full result and may use it as
    // evidence.
    std::erase_if(kept,
                  [&](const auto& segment) { return window.startFrame + segment.startFrame >= window.ownEndFrame(); });
    std::map<std::string, Uuid> slots;
    // A provisional slot. When windows are linked by voice, a label without a usable voice keeps
    // it, and so is linked to no other window.
    for (const auto& segment : kept)
        slots[segment.label] = Uuid::random();

    WindowTurns accepted;
    std::set<Uuid> taken;
    for (auto& [label, slot] : slots) {
        const auto voice = bestVoice(label, result);
        if (globalLabels_)
            slot = slotOfLabel(label);
        else if (voice)
            slot = slotOfVoice(voice->vector, taken);
        // Keeps two labels of one window from being given the same slot by voice. Labels come in
        // sorted order, so the earlier one chooses first.
        taken.insert(slot);
        if (!voice)
            continue;
        if (const auto match =
                SpeakerMatching::candidate(voice->vector, catalog_.templates, modelDigest_, voice->cleanFrames))
            accepted.candidates.push_back(SpeakerCandidate::of(slot, *match, catalog_.revision));
    }
    // A segment that crosses the window's own end is cut there: with a start of 400000 and an own
    // end of 800000, 390000-420000 becomes 790000-800000.
    for (const auto& segment : kept)
        accepted.turns.push_back({Uuid::random(), slots.at(segment.label), window.id,
                                  window.startFrame + segment.startFrame,
                                  std::min(window.startFrame + segment.endFrame, window.ownEndFrame())});
    return accepted;
}

Uuid SlotAssigner::slotOfLabel(const std::string& label) {
    // try_emplace() leaves a known label's slot as it is; the new id is used only for a new label.
    const auto slot = recordingSlots_.try_emplace(label, Uuid::random()).first->second;
    require(recordingSlots_.size() <= SpeakerLimits::maximumSlots, SpeakerError::resourceLimit);
    return slot;
}

Uuid SlotAssigner::slotOfVoice(const std::vector<float>& voice, const std::set<Uuid>& taken) {
    std::map<Uuid, double> scores;
    for (const auto& [slot, centroid] : centroids_)
        if (!taken.contains(slot))
            scores[slot] = SpeakerMatching::cosine(voice, centroid);
    // An unclear match opens a new slot: scores of 0.90 and 0.85 are only 0.05 apart, less than
    // the required margin.
    if (const auto winner = SpeakerMatching::clearWinner(scores))
        return winner->id;
    require(centroids_.size() < SpeakerLimits::maximumSlots, SpeakerError::resourceLimit);
    return centroids_.emplace(Uuid::random(), voice).first->first;
}

} // namespace orvane
