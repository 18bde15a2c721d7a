/*
 * Builds the data the review and its sheets start from. A snapshot first has to yield a roster;
 * one pass over its turns then fills the groups, the speaking times and the overlaps, which later
 * calls only look up. The two selections are small values derived from a slot or a clip.
 */
#include "ui/speakers/SpeakerReview.h"

#include "core/speakers/SpeakerLimits.h"

namespace orvane {
namespace {

// Each speaker's turns, speaking time as the union of them, and every pair of turns of two speakers that intersect,
// with one look-up of the speaker for each turn. The turns come ordered by start, so a turn that has ended before one
// starts can end no later one either.
void sweep(std::span<const SpeakerTurn> turns, SpeakerReview& review) {
    struct Speaker {
        std::vector<SpeakerTurn>* group = nullptr;
        std::int64_t lastEnd = 0;
        double seconds = 0;
    };
    std::unordered_map<Uuid, Speaker> speakers;
    for (const auto& [id, label] : review.roster.labels()) {
        // The address kept below stays valid while further speakers are added, because an
        // unordered_map never moves its elements.
        auto& group = review.groups[id];
        group.reserve(static_cast<std::size_t>(label.count));
        speakers.emplace(id, Speaker{.group = &group});
    }
    std::vector<const SpeakerTurn*> open;
    for (const SpeakerTurn& turn : turns) {
        // Throws if a turn names a speaker the roster has no label for.
        Speaker& speaker = speakers.at(turn.speakerID);
        speaker.group->push_back(turn);
        // Counts only what lies past the speaker's earlier turns: after 0 to 32,000, a turn from
        // 16,000 to 48,000 adds 16,000 frames, and one that ends by 32,000 adds none.
        const std::int64_t start = std::max(turn.startFrame, speaker.lastEnd);
        speaker.seconds += double(std::max<std::int64_t>(0, turn.endFrame - start)) / SpeakerLimits::sampleRate;
        speaker.lastEnd = std::max(start, turn.endFrame);

        // Turns that merely touch do not overlap, as the end frame is exclusive here.
        std::erase_if(open, [&](const SpeakerTurn* other) { return other->endFrame <= turn.startFrame; });
        for (const SpeakerTurn* other : open)
            if (other->speakerID != turn.speakerID) {
                review.overlaps.insert(other->id);
                review.overlaps.insert(turn.id);
            }
        open.push_back(&turn);
    }
    for (const auto& [id, speaker] : speakers)
        review.duration.emplace(id, speaker.seconds);
}

} // namespace

std::optional<SpeakerReview> SpeakerReview::of(const SpeakerAnalysisSnapshot& snapshot, const Uuid& recordingID) {
    std::optional<MeetingSpeakers> roster = MeetingSpeakers::of(snapshot, recordingID);
    if (!roster)
        return std::nullopt;
    // The roster must be in place before the sweep, which takes its speakers from there.
    SpeakerReview review{.token = snapshot.token, .roster = std::move(*roster)};
    review.clips = MeetingSpeakers::enrollmentClips(snapshot.turns);
    sweep(snapshot.turns, review);
    return review;
}

const std::vector<SpeakerTurn>& SpeakerReview::turns(const Uuid& speakerID) const {
    // Static, so that the reference returned for an unknown speaker stays valid.
    static const std::vector<SpeakerTurn> none;
    const auto found = groups.find(speakerID);
    return found == groups.end() ? none : found->second;
}

SpeakerNamingSelection SpeakerNamingSelection::of(const SpeakerAnalysisSnapshot& snapshot, const Uuid& slotID) {
    SpeakerNamingSelection selection{.slot = slotID, .token = snapshot.token};
    if (const SpeakerSlot* slot = snapshot.slot(slotID)) {
        selection.name = slot->name.value_or("");
        if (!slot->personDeleted)
            selection.personID = slot->personID;
    }
    return selection;
}

FrameRange SpeakerRememberSelection::initialFrames() const {
    // A clip of 600,000 frames starts with its first 480,000; a shorter one is taken whole.
    return {turn.startFrame, std::min(turn.startFrame + maximumClipFrames, turn.endFrame)};
}

} // namespace orvane
