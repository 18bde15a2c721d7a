#pragma once

#include "app/speakers/MeetingSpeakers.h"

#include <set>
#include <unordered_map>
#include <unordered_set>

namespace orvane {

// A voiceprint is made from 6 to 30 seconds of one voice, both included.
inline constexpr std::int64_t minimumClipFrames = 96'000;
inline constexpr std::int64_t maximumClipFrames = 480'000;

// A published analysis regrouped for the review screen, built once for each token: drawing only looks things up.
struct SpeakerReview {
    SpeakerAnalysisToken token;
    MeetingSpeakers roster;
    // Each speaker's turns, in the analysis's order.
    std::unordered_map<Uuid, std::vector<SpeakerTurn>> groups;
    // The stretch each speaker could be enrolled from; none for one who never talks alone for six seconds.
    std::map<Uuid, MeetingSpeakers::Clip> clips;
    // Speaking time in seconds, where a speaker's own overlapping turns count once.
    std::unordered_map<Uuid, double> duration;
    // Turns during which another speaker talks too.
    std::unordered_set<Uuid> overlaps;

    // Nothing unless the analysis is complete and is of that recording.
    static std::optional<SpeakerReview> of(const SpeakerAnalysisSnapshot& snapshot, const Uuid& recordingID);

    const std::vector<SpeakerTurn>& turns(const Uuid& speakerID) const;
    const MeetingSpeakers::Label* label(const Uuid& speakerID) const { return roster.label(speakerID); }
    bool overlapping(const Uuid& turnID) const { return overlaps.contains(turnID); }
};

// What the review screen hands to the naming sheet. Each has a fresh id, so that each opens a fresh sheet.
struct SpeakerNamingSelection {
    Uuid id = Uuid::random();
    Uuid slot;
    SpeakerAnalysisToken token;
    std::string name;
    // None: a name for this meeting only.
    std::optional<Uuid> personID;
    // Starts the switch that also adds the name to the people library.
    bool linking = false;

    // Starting from what the slot holds now: its name, and its person unless that was deleted.
    static SpeakerNamingSelection of(const SpeakerAnalysisSnapshot& snapshot, const Uuid& slot);
};

// What a view hands to the voiceprint sheet: a clip to enrol as the linked person's voice, or to compare.
struct SpeakerRememberSelection {
    Uuid id = Uuid::random();
    MeetingSpeakers::Clip turn;
    SpeakerAnalysisToken token;
    std::string name;
    bool compare = false;

    // The stretch the sheet starts with: the clip's first 30 seconds at most.
    FrameRange initialFrames() const;
};

} // namespace orvane
