#pragma once

#include "core/speakers/SpeakerAnalysis.h"

#include <set>

namespace orvane {

// What one window adds to an analysis.
struct WindowTurns {
    std::vector<SpeakerTurn> turns;
    std::vector<SpeakerCandidate> candidates;
};

// Turns a model's answers, window after window, into the turns of one set of speakers, and suggests people for them.
class SlotAssigner {
public:
    // With `globalLabels` a label names one speaker in every window; otherwise windows are linked by voice.
    SlotAssigner(SpeakerCatalog catalog, std::string modelDigest, bool globalLabels)
        : catalog_(std::move(catalog)), modelDigest_(std::move(modelDigest)), globalLabels_(globalLabels) {}

    // Fails as SpeakerWindowResult::validate() does, and with resourceLimit at the 33rd speaker.
    WindowTurns accept(const SpeakerWindow& window, const SpeakerWindowResult& result);

private:
    Uuid slotOfLabel(const std::string& label);
    Uuid slotOfVoice(const std::vector<float>& voice, const std::set<Uuid>& taken);

    SpeakerCatalog catalog_;
    std::string modelDigest_;
    bool globalLabels_;
    std::map<std::string, Uuid> recordingSlots_;
    // The voiceprint that each slot began with.
    std::map<Uuid, std::vector<float>> centroids_;
};

} // namespace orvane
