#include "ui/speakers/SpeakerReview.h"

#include "core/speakers/SpeakerLimits.h"

namespace orvane {
namespace {

// Speaking time as the union of each speaker's turns, and every pair of turns of two speakers that intersect. The
// turns come ordered by start, so a turn that has ended before one starts can end no later one either.
void sweep(std::span<const SpeakerTurn> turns, SpeakerReview& review) {
    std::unordered_map<Uuid, std::int64_t> lastEnd;
    std::vector<const SpeakerTurn*> open;
    for (const SpeakerTurn& turn : turns) {
        const auto [last, first] = lastEnd.try_emplace(turn.speakerID, 0);
        const std::int64_t start = std::max(turn.startFrame, last->second);
        review.duration[turn.speakerID] +=
            double(std::max<std::int64_t>(0, turn.endFrame - start)) / SpeakerLimits::sampleRate;
        last->second = std::max(start, turn.endFrame);

        std::erase_if(open, [&](const SpeakerTurn* other) { return other->endFrame <= turn.startFrame; });
        for (const SpeakerTurn* other : open)
            if (other->speakerID != turn.speakerID) {
                review.overlaps.insert(other->id);
                review.overlaps.insert(turn.id);
            }
        open.push_back(&turn);
    }
}

} // namespace

std::optional<SpeakerReview> SpeakerReview::of(const SpeakerAnalysisSnapshot& snapshot, const Uuid& recordingID) {
    std::optional<MeetingSpeakers> roster = MeetingSpeakers::of(snapshot, recordingID);
    if (!roster)
        return std::nullopt;
    SpeakerReview review{.token = snapshot.token, .roster = std::move(*roster)};
    review.clips = MeetingSpeakers::enrollmentClips(snapshot.turns);
    for (const SpeakerTurn& turn : snapshot.turns)
        review.groups[turn.speakerID].push_back(turn);
    sweep(snapshot.turns, review);
    return review;
}

const std::vector<SpeakerTurn>& SpeakerReview::turns(const Uuid& speakerID) const {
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
    return {turn.startFrame, std::min(turn.startFrame + maximumClipFrames, turn.endFrame)};
}

} // namespace orvane
