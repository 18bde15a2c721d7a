#pragma once

#include "core/speakers/SpeakerAnalysis.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The speakers of one meeting as the views show them: each has a place in order of their first turn and a label,
// which is the name the user gave or "说话人 N". Plain value; building it only computes.
class MeetingSpeakers {
public:
    struct Label {
        std::string name;
        // From 0, in order of first appearance.
        int index = 0;
        // Turns of this speaker in the analysis.
        int count = 0;

        bool operator==(const Label&) const = default;
    };

    // A stretch in which one speaker talks alone, in 16 kHz frames from the start; the end is excluded.
    struct Clip {
        Uuid speakerID;
        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0;

        bool operator==(const Clip&) const = default;
    };

    // Nothing unless the analysis is complete and is of that recording.
    static std::optional<MeetingSpeakers> of(const SpeakerAnalysisSnapshot& snapshot, const Uuid& recordingID);

    const std::vector<Uuid>& orderedIDs() const { return orderedIDs_; }
    const std::map<Uuid, Label>& labels() const { return labels_; }
    const SpeakerAnalysisSnapshot& snapshot() const { return snapshot_; }
    // Null for a slot that has no turn.
    const Label* label(const Uuid& speakerID) const;
    // In order of first appearance; two speakers may share a name.
    std::vector<std::string> names() const;

    // Whoever talks alone between two times (seconds), when they were measured on the analysed audio: nothing for
    // another `fingerprint`, or none.
    std::optional<Label> speaker(std::optional<double> start, std::optional<double> end,
                                 const std::optional<std::string>& fingerprint) const;

    // For each speaker, their longest stretch alone of at least six seconds; of two as long, the earlier.
    static std::map<Uuid, Clip> enrollmentClips(std::span<const SpeakerTurn> turns);

private:
    explicit MeetingSpeakers(SpeakerAnalysisSnapshot snapshot) : snapshot_(std::move(snapshot)) {}

    std::vector<Uuid> orderedIDs_;
    std::map<Uuid, Label> labels_;
    SpeakerAnalysisSnapshot snapshot_;
};

} // namespace orvane
